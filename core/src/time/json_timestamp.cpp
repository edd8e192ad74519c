// The JSON-lines extractor: one object per line, read with simdjson's DOM parser, its
// time taken from the first of a fixed list of keys. String values go through the ISO
// extractor of timestamp_extractors.cpp.
#include <simdjson.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "quorvel/core/time/log_format.hpp"

namespace quorvel {
namespace {

namespace dom = simdjson::dom;

// Nesting levels accepted, the line's own object counting as the first.
constexpr std::size_t kMaxDepth = 128;
// Document size the parser is first sized for; it grows on demand.
constexpr std::size_t kInitialCapacity = 4 * 1024;
// Scratch grown beyond this by one long line is freed again after that line.
constexpr std::size_t kKeepCapacity = 1024 * 1024;
constexpr double kMillisecondsThreshold = 1e12;  // larger numbers are milliseconds

// Looked up in this order; the first that yields a timestamp wins.
constexpr std::array<std::string_view, 6> kTimeKeys = {"@timestamp", "timestamp", "time",
                                                       "ts",         "datetime",  "date"};

// Truncation toward zero that saturates instead of being undefined out of range.
Timestamp truncate_saturating(double x) noexcept {
  if (std::isnan(x)) return 0;
  if (x >= 9223372036854775808.0) return std::numeric_limits<Timestamp>::max();  // 2^63
  if (x < -9223372036854775808.0) return std::numeric_limits<Timestamp>::min();
  return static_cast<Timestamp>(x);
}

Timestamp number_timestamp(double x) noexcept {
  if (x > kMillisecondsThreshold) x /= 1000.0;
  return truncate_saturating(x);
}

bool is_number_byte(char c) noexcept {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// A copy of `text` in which every integer literal outside strings ends in ".0". simdjson
// refuses integers that do not fit 64 bits, while a JSON number is read here as a double;
// written with a fraction they parse as the nearest double. Runs of number bytes that are
// not plain integers, and malformed ones like "01", are copied unchanged and stay as
// valid or invalid as they were.
void append_fraction_to_integers(Bytes text, std::vector<char>& out) {
  out.clear();
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      out.push_back(c);
      if (c == '\\' && i + 1 < text.size()) {
        out.push_back(text[++i]);
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
      out.push_back(c);
    } else if (is_number_byte(c)) {
      std::size_t end = i;
      while (end < text.size() && is_number_byte(text[end])) ++end;
      const Bytes run = text.substr(i, end - i);
      out.insert(out.end(), run.begin(), run.end());
      const Bytes digits = run.front() == '-' ? run.substr(1) : run;
      if (!digits.empty() && digits.find_first_not_of("0123456789") == Bytes::npos) {
        out.push_back('.');
        out.push_back('0');
      }
      i = end - 1;
    } else {
      out.push_back(c);
    }
  }
}

// One per thread, reused from line to line so that a warm thread allocates nothing.
class JsonScratch {
 public:
  // Parses `text` as exactly one JSON document. The result refers into the parser and
  // lives until the next call.
  simdjson::simdjson_result<dom::element> parse(Bytes text) {
    if (!allocated_) {
      if (parser_.allocate(kInitialCapacity, kMaxDepth) != simdjson::SUCCESS) {
        return simdjson::MEMALLOC;
      }
      allocated_ = true;
    }
    if (buffer_.size() < text.size() + simdjson::SIMDJSON_PADDING) {
      buffer_.resize(text.size() + simdjson::SIMDJSON_PADDING);
    }
    std::memcpy(buffer_.data(), text.data(), text.size());
    std::memset(buffer_.data() + text.size(), 0, simdjson::SIMDJSON_PADDING);
    // The capacity grows with the document; the depth given at allocation is kept.
    return parser_.parse(buffer_.data(), text.size(), false);
  }

  std::vector<char>& rewrite_buffer() { return rewritten_; }

  // After an unusually long line, gives its memory back instead of keeping it per thread.
  void trim() {
    if (buffer_.size() > kKeepCapacity || rewritten_.capacity() > kKeepCapacity ||
        parser_.capacity() > kKeepCapacity) {
      buffer_ = {};
      rewritten_ = {};
      parser_ = dom::parser{};
      allocated_ = false;
    }
  }

 private:
  dom::parser parser_;
  std::vector<char> buffer_;
  std::vector<char> rewritten_;
  bool allocated_ = false;
};

thread_local JsonScratch t_scratch;

// A number's time with its fraction, rounded to the microsecond a double can hold of a
// time of these years; its seconds are number_timestamp's.
PreciseTime number_time(double x) noexcept {
  const Timestamp seconds = number_timestamp(x);
  const double in_seconds = x > kMillisecondsThreshold ? x / 1000.0 : x;
  const double fraction = in_seconds - static_cast<double>(seconds);
  if (!(fraction > 0.0 && fraction < 1.0)) return {seconds, 0};
  const auto micros = std::min<long long>(std::llround(fraction * 1e6), 999'999);
  return {seconds, static_cast<std::uint32_t>(micros) * 1'000};
}

// An integer's time: a count of milliseconds keeps them exactly. Counts far beyond any
// readable time keep no fraction, and nothing near the 64-bit limits is multiplied.
template <class Integer>
PreciseTime integer_time(Integer n) noexcept {
  constexpr Timestamp kFarest = 1'000'000'000'000;  // seconds: far past the year 9999
  const Timestamp seconds = number_timestamp(static_cast<double>(n));
  if (static_cast<double>(n) <= kMillisecondsThreshold || seconds < 0 || seconds > kFarest) {
    return {seconds, 0};
  }
  const auto millis = static_cast<std::int64_t>(n - static_cast<Integer>(seconds) * 1000);
  if (millis < 0 || millis > 999) return {seconds, 0};
  return {seconds, static_cast<std::uint32_t>(millis) * 1'000'000};
}

std::optional<PreciseTime> object_timestamp(dom::object object) {
  // A repeated key keeps its last value, so the whole object is walked first.
  std::array<dom::element, kTimeKeys.size()> values;
  std::array<bool, kTimeKeys.size()> present{};
  for (const dom::key_value_pair field : object) {
    for (std::size_t k = 0; k < kTimeKeys.size(); ++k) {
      if (field.key == kTimeKeys[k]) {
        values[k] = field.value;
        present[k] = true;
        break;
      }
    }
  }
  for (std::size_t k = 0; k < kTimeKeys.size(); ++k) {
    if (!present[k]) continue;
    const dom::element value = values[k];
    switch (value.type()) {
      case dom::element_type::INT64:
        return integer_time(value.get_int64().value_unsafe());
      case dom::element_type::UINT64:
        return integer_time(value.get_uint64().value_unsafe());
      case dom::element_type::DOUBLE:
        return number_time(value.get_double().value_unsafe());
      case dom::element_type::STRING:
        if (auto ts = iso_precise_timestamp(value.get_string().value_unsafe())) return ts;
        break;
      default:
        break;  // null, booleans, arrays and objects pass the turn to the next key
    }
  }
  return std::nullopt;
}

std::optional<PreciseTime> parse_and_extract(Bytes document) {
  JsonScratch& scratch = t_scratch;
  dom::element root;
  simdjson::error_code error = scratch.parse(document).get(root);
  if (error == simdjson::NUMBER_ERROR) {
    // Possibly an integer beyond 64 bits; a malformed number fails again.
    append_fraction_to_integers(document, scratch.rewrite_buffer());
    const std::vector<char>& rewritten = scratch.rewrite_buffer();
    error = scratch.parse(Bytes(rewritten.data(), rewritten.size())).get(root);
  }
  // The document starts with '{', so a successful parse is an object.
  if (error != simdjson::SUCCESS || !root.is_object()) return std::nullopt;
  return object_timestamp(root.get_object().value_unsafe());
}

}  // namespace

std::optional<PreciseTime> json_line_precise_timestamp(Bytes line) {
  const std::size_t start = line.find_first_not_of(" \t\n\f\r");
  if (start == Bytes::npos || line[start] != '{') return std::nullopt;
  const std::optional<PreciseTime> ts = parse_and_extract(line.substr(start));
  t_scratch.trim();
  return ts;
}

std::optional<Timestamp> json_line_timestamp(Bytes line) {
  return seconds_of(json_line_precise_timestamp(line));
}

}  // namespace quorvel
