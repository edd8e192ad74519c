// The two JSON forms of a path (see path_json.hpp), with the base64 they need.
#include "quorvel/app/path_json.hpp"

#include <array>
#include <cstdint>

#include "quorvel/core/text/display_line.hpp"

namespace quorvel::app {
namespace {

// The standard base64 alphabet: each character's position in it is the 6-bit value it encodes.
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Marks, in the decoding table, every byte that is not in the alphabet.
constexpr int kNotBase64 = -1;

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // Every started group of 3 bytes becomes 4 characters: 4 bytes reserve (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      // Bytes past the end of a short last group count as zero, so `group` always holds 24 bits,
      // the first byte highest.
      group = group << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      // A group of n bytes carries n + 1 characters of data, taken 6 bits at a time from the top;
      // the rest are '='. With n = 1, two characters are followed by "==".
      out += k <= n ? kAlphabet[group >> (18 - 6 * k) & 0x3F] : '=';
    }
  }
  return out;
}

// Padding is optional; any other character, or a length no encoder makes, is refused.
std::optional<std::string> base64_decode(std::string_view text) {
  static const auto kValues = [] {
    std::array<int, 256> values{};
    values.fill(kNotBase64);
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
      values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
    }
    return values;
  }();
  // Padding is stripped only when the length is a multiple of 4, and "==" is tested before '=' so
  // that both pad characters go.
  if (text.size() % 4 == 0 && text.ends_with("==")) {
    text.remove_suffix(2);
  } else if (text.size() % 4 == 0 && text.ends_with('=')) {
    text.remove_suffix(1);
  }
  if (text.size() % 4 == 1) return std::nullopt;  // an '=' left over fails below
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t group = 0;
  int bits = 0;
  for (const char c : text) {
    const int value = kValues[static_cast<unsigned char>(c)];
    if (value == kNotBase64) return std::nullopt;
    // `group` keeps shifting past 32 bits and wraps, which is harmless: `bits` stays below 8, so
    // only the low bits are ever read.
    group = group << 6 | static_cast<std::uint32_t>(value);
    bits += 6;
    // Each 8 gathered bits give a byte. Two characters (12 bits) give one byte and three (18) give
    // two; the 4 or 2 bits left over are dropped.
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>(group >> bits & 0xFF);
    }
  }
  return out;
}

}  // namespace

std::string display_path(std::string_view path) {
  return decode_lossy(path);
}

Json path_to_json(std::string_view path) {
  std::string shown = display_path(path);
  // A path that reads the same once shown goes out as a plain string. Any other goes out as the
  // object with its raw bytes in base64 beside the shown text.
  if (shown == path) return Json(std::move(shown));
  return Json{{"bytes", base64_encode(path)}, {"display", std::move(shown)}};
}

std::optional<std::string> path_from_json(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (!value.is_object()) return std::nullopt;
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (it.key() != "bytes" && it.key() != "display") return std::nullopt;  // a repeat too
  }
  const auto bytes = value.find("bytes");
  if (bytes == value.end() || !bytes->is_string()) return std::nullopt;
  // Only `bytes` gives the path; `display` is accepted but never read.
  return base64_decode(bytes->get_ref<const std::string&>());
}

}  // namespace quorvel::app
