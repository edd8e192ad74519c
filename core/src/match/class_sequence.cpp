// Class rows: taking one from a pattern, and the search. The search marks, for 64 bytes at
// a time, which bytes are in each distinct set (a compare for one byte, two for a range, a
// pair of nibble lookups for any other set), then shifts and ANDs those marks into the
// places where the whole row ends. Without AVX2 it runs the same row as a shift-and
// automaton, a byte at a time.
#include "match/class_sequence.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <map>
#include <string>

#include "base/cpu_features.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QUORVEL_X86 1
#endif

namespace quorvel::detail {
namespace {

ClassSequence::SetTest test_for(const ClassSequence::ByteSet& set) {
  ClassSequence::SetTest test;
  int first = -1;
  int last = -1;
  for (int b = 0; b < 256; ++b) {
    if (!set[static_cast<std::size_t>(b)]) continue;
    if (first < 0) first = b;
    last = b;
    const int half = b >> 4;
    std::uint8_t* table = half < 8 ? test.low_half : test.high_half;
    table[b & 15] |= static_cast<std::uint8_t>(1u << (half & 7));
  }
  if (first >= 0 && static_cast<int>(set.count()) == last - first + 1) {
    test.kind =
        first == last ? ClassSequence::SetTest::Kind::byte : ClassSequence::SetTest::Kind::range;
    test.low = static_cast<std::uint8_t>(first);
    test.span = static_cast<std::uint8_t>(last - first);
  }
  return test;
}

}  // namespace

ClassSequence::ClassSequence(std::vector<ByteSet> row, bool exact)
    : row_(std::move(row)), exact_(exact), positions_of_(256, 0) {
  std::vector<ByteSet> distinct;
  for (std::size_t j = 0; j < row_.size(); ++j) {
    const auto at = std::find(distinct.begin(), distinct.end(), row_[j]);
    test_of_.push_back(static_cast<std::uint8_t>(at - distinct.begin()));
    if (at == distinct.end()) distinct.push_back(row_[j]);
    for (std::size_t b = 0; b < 256; ++b) {
      if (row_[j][b]) positions_of_[b] |= std::uint64_t{1} << j;
    }
  }
  for (const ByteSet& set : distinct) tests_.push_back(test_for(set));
}

std::size_t ClassSequence::find_slowly(Bytes haystack, std::size_t from) const {
  const std::uint64_t done = std::uint64_t{1} << (row_.size() - 1);
  std::uint64_t state = 0;  // bit j: the row's first j + 1 sets end here
  for (std::size_t i = from; i < haystack.size(); ++i) {
    state = ((state << 1) | 1) & positions_of_[static_cast<unsigned char>(haystack[i])];
    if (state & done) return i + 1 - row_.size();
  }
  return npos;
}

#ifdef QUORVEL_X86
namespace {

__attribute__((target("avx2"))) std::uint32_t marks32(const ClassSequence::SetTest& test,
                                                      __m256i v) {
  using Kind = ClassSequence::SetTest::Kind;
  if (test.kind == Kind::byte) {
    return static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(test.low)))));
  }
  if (test.kind == Kind::range) {
    const __m256i shifted = _mm256_sub_epi8(v, _mm256_set1_epi8(static_cast<char>(test.low)));
    const __m256i inside = _mm256_cmpeq_epi8(
        _mm256_min_epu8(shifted, _mm256_set1_epi8(static_cast<char>(test.span))), shifted);
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(inside));
  }
  // A lookup by the low nibble gives a byte of bits, one per high nibble; the byte's own
  // high nibble picks the bit. The lookup yields 0 where the index's top bit is set, so
  // the low-half table answers bytes below 0x80 and the high-half table (indexed with the
  // top bit flipped) the rest.
  const __m256i low_half =
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(test.low_half)));
  const __m256i high_half = _mm256_broadcastsi128_si256(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(test.high_half)));
  const __m256i bits = _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128,
                                        1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
  const __m256i rows =
      _mm256_or_si256(_mm256_shuffle_epi8(low_half, v),
                      _mm256_shuffle_epi8(high_half, _mm256_xor_si256(v, _mm256_set1_epi8(-128))));
  const __m256i high_nibble = _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x07));
  const __m256i hit = _mm256_and_si256(rows, _mm256_shuffle_epi8(bits, high_nibble));
  return ~static_cast<std::uint32_t>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(hit, _mm256_setzero_si256())));
}

__attribute__((target("avx2"))) std::size_t find_avx2(
    const std::vector<ClassSequence::SetTest>& tests, const std::vector<std::uint8_t>& test_of,
    const char* data, std::size_t size, std::size_t from) {
  const std::size_t length = test_of.size();
  std::uint64_t previous[ClassSequence::kMaxLength] = {};  // marks of the 64 bytes before
  std::uint64_t current[ClassSequence::kMaxLength];
  alignas(32) char tail[64];
  for (std::size_t base = from; base < size; base += 64) {
    const std::size_t room = std::min<std::size_t>(64, size - base);
    const char* p = data + base;
    std::uint64_t valid = ~std::uint64_t{0};
    if (room < 64) {
      std::memset(tail, 0, sizeof tail);
      std::memcpy(tail, p, room);
      p = tail;
      valid = (std::uint64_t{1} << room) - 1;
    }
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    for (std::size_t t = 0; t < tests.size(); ++t) {
      current[t] =
          (static_cast<std::uint64_t>(marks32(tests[t], high)) << 32 | marks32(tests[t], low)) &
          valid;
    }
    // Bit i of `ends`: the row ends at byte base + i, so its set j lies length-1-j before.
    std::uint64_t ends = valid;
    for (std::size_t j = 0; j < length && ends; ++j) {
      const std::size_t back = length - 1 - j;
      const std::uint8_t t = test_of[j];
      ends &= back == 0 ? current[t] : current[t] << back | previous[t] >> (64 - back);
    }
    if (ends) return base + static_cast<std::size_t>(__builtin_ctzll(ends)) + 1 - length;
    std::copy(current, current + tests.size(), previous);
  }
  return ClassSequence::npos;
}

}  // namespace
#endif

std::size_t ClassSequence::find(Bytes haystack, std::size_t from) const {
  if (from >= haystack.size()) return npos;
#ifdef QUORVEL_X86
  if (has_avx2()) return find_avx2(tests_, test_of_, haystack.data(), haystack.size(), from);
#endif
  return find_slowly(haystack, from);
}

namespace {

constexpr int kUnbounded = -1;

struct Atom {
  std::string text;  // one atom of the pattern, as written
  int min = 1;
  int max = 1;  // kUnbounded for no limit
};

// The end of the bracket class opening at `at`, as the regex engine reads it: the first ']'
// that closes a class it compiles. Its reading of what lies inside (a ']' first, ranges
// ending in '[', named classes, escapes) depends only on the text before that ']', so the
// shortest stretch the engine takes is the class. npos when none of the first few is.
std::size_t class_end(std::string_view p, std::size_t at, const re2::RE2::Options& options) {
  constexpr int kTries = 8;
  std::size_t close = at;
  for (int tried = 0; tried < kTries; ++tried) {
    close = p.find(']', close + 1);
    if (close == std::string_view::npos) break;
    if (re2::RE2(p.substr(at, close + 1 - at), options).ok()) return close + 1;
  }
  return std::string_view::npos;
}

// A count as the engine reads one: a leading zero makes the braces plain text to it.
bool read_number(std::string_view p, std::size_t& at, int& value) {
  const std::size_t start = at;
  if (p.substr(at, 1) == "0" && at + 1 < p.size() && p[at + 1] >= '0' && p[at + 1] <= '9') {
    return false;
  }
  value = 0;
  while (at < p.size() && p[at] >= '0' && p[at] <= '9' && at - start < 5) {
    value = value * 10 + (p[at++] - '0');
  }
  return at > start;
}

// The count after an atom, if any; false for what this reader does not take.
bool read_count(std::string_view p, std::size_t& at, Atom& atom) {
  if (at >= p.size()) return true;
  switch (p[at]) {
    case '*':
      atom.min = 0, atom.max = kUnbounded, ++at;
      break;
    case '+':
      atom.min = 1, atom.max = kUnbounded, ++at;
      break;
    case '?':
      atom.min = 0, atom.max = 1, ++at;
      break;
    case '{': {
      ++at;
      if (!read_number(p, at, atom.min)) return false;
      atom.max = atom.min;
      if (at < p.size() && p[at] == ',') {
        ++at;
        if (!read_number(p, at, atom.max)) atom.max = kUnbounded;
      }
      if (at >= p.size() || p[at] != '}') return false;
      ++at;
      break;
    }
    default:
      return true;
  }
  if (at < p.size() && p[at] == '?') ++at;  // a lazy count finds the same lines
  return at >= p.size() || std::string_view("*+?{").find(p[at]) == std::string_view::npos;
}

// The pattern as a chain of single-byte atoms with counts, or none.
std::optional<std::vector<Atom>> read_atoms(std::string_view p, const re2::RE2::Options& options) {
  static constexpr std::string_view kPerlClasses = "dDwWsS";
  static constexpr std::string_view kControls = "tnrfv";
  std::vector<Atom> atoms;
  std::size_t at = 0;
  while (at < p.size()) {
    const auto c = static_cast<unsigned char>(p[at]);
    std::size_t end = at + 1;
    if (c == '[') {
      end = class_end(p, at, options);
      if (end == std::string_view::npos) return std::nullopt;
    } else if (c == '\\') {
      if (at + 1 >= p.size()) return std::nullopt;
      const auto e = static_cast<unsigned char>(p[at + 1]);
      const bool punctuation = e < 0x80 && std::ispunct(e);
      if (!punctuation && kPerlClasses.find(static_cast<char>(e)) == std::string_view::npos &&
          kControls.find(static_cast<char>(e)) == std::string_view::npos) {
        return std::nullopt;  // assertions, \x, \Q, \p, back-references and the like
      }
      end = at + 2;
    } else if (c >= 0x80 || std::string_view("()|^$*+?{}").find(static_cast<char>(c)) !=
                                std::string_view::npos) {
      return std::nullopt;
    }
    Atom atom{std::string(p.substr(at, end - at))};
    at = end;
    if (!read_count(p, at, atom)) return std::nullopt;
    atoms.push_back(std::move(atom));
  }
  return atoms;
}

// The bytes one atom matches, asked of the regex engine itself with the pattern's own
// options. None when the atom is not one byte wide after all.
std::optional<ClassSequence::ByteSet> atom_set(const std::string& text,
                                               const re2::RE2::Options& options) {
  const re2::RE2 re(text, options);
  if (!re.ok() || re2::RE2::FullMatch("", re)) return std::nullopt;
  ClassSequence::ByteSet set;
  for (int b = 0; b < 256; ++b) {
    const char byte = static_cast<char>(b);
    if (re2::RE2::FullMatch(re2::StringPiece(&byte, 1), re)) {
      set.set(static_cast<std::size_t>(b));
    }
  }
  if (set.none()) return std::nullopt;
  return set;
}

double bits_of(const std::vector<ClassSequence::ByteSet>& row) {
  double bits = 0;
  for (const auto& set : row) bits += std::log2(256.0 / static_cast<double>(set.count()));
  return bits;
}

// A row that passes a fair share of the text costs a pass and then the engine anyway; logs
// are full of digits and letters, so it must name more than a few of them.
constexpr double kLeastBitsOfAPrefilter = 16;  // two given bytes

}  // namespace

std::optional<ClassSequence> class_sequence(const re2::RE2& compiled) {
  auto atoms = read_atoms(compiled.pattern(), compiled.options());
  if (!atoms) return std::nullopt;
  // A line holds a match exactly when it holds one that repeats its first and last atoms
  // as few times as they may: drop leading and trailing atoms that may be absent, and cut
  // the counts of the outermost ones to their least.
  while (!atoms->empty() && atoms->front().min == 0) atoms->erase(atoms->begin());
  while (!atoms->empty() && atoms->back().min == 0) atoms->pop_back();
  if (atoms->empty()) return std::nullopt;  // the empty text matches: every line passes
  atoms->front().max = atoms->front().min;
  atoms->back().max = atoms->back().min;

  // Between atoms of varying count the row breaks: the bytes before one stay next to its
  // first `min` repeats, the bytes after it next to its last.
  std::map<std::string, ClassSequence::ByteSet> sets;
  std::vector<std::vector<ClassSequence::ByteSet>> rows(1);
  bool exact = true;
  for (const Atom& atom : *atoms) {
    auto known = sets.find(atom.text);
    if (known == sets.end()) {
      const auto set = atom_set(atom.text, compiled.options());
      if (!set) return std::nullopt;
      known = sets.emplace(atom.text, *set).first;
    }
    const std::size_t room = ClassSequence::kMaxLength + 1 - rows.back().size();
    rows.back().insert(rows.back().end(), std::min<std::size_t>(atom.min, room), known->second);
    if (atom.max != atom.min) {
      exact = false;
      rows.emplace_back(std::min<std::size_t>(atom.min, ClassSequence::kMaxLength + 1),
                        known->second);
    }
  }
  auto best = std::max_element(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    return bits_of(a) < bits_of(b);
  });
  std::vector<ClassSequence::ByteSet> row = std::move(*best);
  if (row.size() > ClassSequence::kMaxLength) {
    row.resize(ClassSequence::kMaxLength);
    exact = false;
  }
  if (row.empty() || (!exact && bits_of(row) < kLeastBitsOfAPrefilter)) return std::nullopt;
  return ClassSequence(std::move(row), exact);
}

}  // namespace quorvel::detail
