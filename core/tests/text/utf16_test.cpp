// Telling UTF-16 from its first bytes, and its conversion to UTF-8: byte-order marks, text
// without one, surrogate pairs, lone surrogates and an odd last byte, in pieces cut anywhere.
#include "quorvel/core/text/utf16.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace quorvel {
namespace {

// `text` (ASCII or with \u escapes below U+10000) as UTF-16 in the given order.
std::string utf16(std::u16string_view text, bool big_endian) {
  std::string out;
  for (char16_t c : text) {
    const char high = static_cast<char>(c >> 8);
    const char low = static_cast<char>(c & 0xFF);
    out += big_endian ? std::string{high, low} : std::string{low, high};
  }
  return out;
}

// `line` repeated, numbered, to about `bytes` bytes.
template <class Text>
Text log_of(const Text& line, std::size_t bytes) {
  Text text;
  for (int i = 0; text.size() * sizeof(text[0]) < bytes; ++i) {
    const std::string number = std::to_string(i);
    text += Text(number.begin(), number.end()) + line;
  }
  return text;
}

std::string bytes_of(std::uint64_t seed, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    out.push_back(static_cast<char>(seed >> 56));
  }
  return out;
}

// Regression guard: UTF-16 of mostly Cyrillic or CJK text without a mark was taken for
// UTF-8, and a text whose first 4 KiB were UTF-16-like ASCII was garbled whole; the whole
// sample must read as UTF-16, and no stretch of it as UTF-8.
TEST(Utf16, SniffedByMarkOrByTheWholeSampleReadingAsUtf16) {
  const std::string log = "2024-01-05 10:00:00 started\r\n2024-01-05 10:00:01 ready\r\n";
  const std::u16string log16(log.begin(), log.end());
  const std::u16string cyrillic = log_of<std::u16string>(
      u" 10:00:00 \u0421\u043b\u0443\u0436\u0431\u0430 "
      u"\u0437\u0430\u043f\u0443\u0449\u0435\u043d\u0430\r\n",
      kEncodingHeadBytes / 2);
  const std::u16string cjk = log_of<std::u16string>(
      u" \u670d\u52a1\u5df2\u542f\u52a8\uff0c\u7b49\u5f85\u8fde\u63a5\u3002\n",
      kEncodingHeadBytes / 2);
  const std::u16string emoji = log_of<std::u16string>(u" ok \xD83D\xDE00\n", 8192);
  const std::string utf8_log = log_of<std::string>(
      " 10:00:00 \xD0\xA1\xD0\xBB\xD1\x83\xD0\xB6"
      "\xD0\xB1\xD0\xB0 \xE6\x9C\x8D\xE5\x8A\xA1\n",
      kEncodingHeadBytes);
  std::string ascii_with_nuls = log_of<std::string>(" a line of plain text\n", 8192);
  for (std::size_t i = 100; i < ascii_with_nuls.size(); i += 1001) ascii_with_nuls[i] = '\0';
  // A damaged unit here and there is made U+FFFD; lone surrogates everywhere are no text.
  std::string lone_surrogate = utf16(cyrillic, false);
  lone_surrogate[4001] = '\xDC';  // the high byte of a unit in the middle
  std::string lone_surrogates = utf16(cyrillic, false);
  for (std::size_t i = 1; i < lone_surrogates.size(); i += 32) lone_surrogates[i] = '\xDC';
  const struct {
    const char* name;
    std::string head;
    TextEncoding expected;
  } cases[] = {
      {"LE mark", "\xFF\xFE" + utf16(u"x", false), TextEncoding::Utf16LE},
      {"BE mark", "\xFE\xFF" + utf16(u"x", true), TextEncoding::Utf16BE},
      {"LE without a mark", utf16(log16, false), TextEncoding::Utf16LE},
      {"BE without a mark", utf16(log16, true), TextEncoding::Utf16BE},
      {"LE Cyrillic without a mark", utf16(cyrillic, false), TextEncoding::Utf16LE},
      {"BE Cyrillic without a mark", utf16(cyrillic, true), TextEncoding::Utf16BE},
      {"LE CJK without a mark", utf16(cjk, false), TextEncoding::Utf16LE},
      {"BE CJK without a mark", utf16(cjk, true), TextEncoding::Utf16BE},
      {"LE with surrogate pairs", utf16(emoji, false), TextEncoding::Utf16LE},
      {"LE with a lone surrogate", lone_surrogate, TextEncoding::Utf16LE},
      {"LE with lone surrogates all through", lone_surrogates, TextEncoding::Utf8},
      {"4 KiB of UTF-16-like ASCII, then UTF-8",
       utf16(log_of<std::u16string>(u"A", 4096), false) + utf8_log, TextEncoding::Utf8},
      {"plain ASCII", log, TextEncoding::Utf8},
      {"a short line with stray bytes and a NUL", std::string("bad \xFF\xFE bytes\n\0nul", 17),
       TextEncoding::Utf8},
      {"UTF-8 with its mark", "\xEF\xBB\xBF" + log, TextEncoding::Utf8},
      {"UTF-8 Cyrillic and CJK", utf8_log, TextEncoding::Utf8},
      {"ASCII with a NUL here and there", ascii_with_nuls, TextEncoding::Utf8},
      {"too short to tell", utf16(u"abc", false), TextEncoding::Utf8},
      {"binary zeros", std::string(64, '\0'), TextEncoding::Utf8},
      {"NULs but not text", std::string(64, '\0') + std::string(64, '\x01'), TextEncoding::Utf8},
      {"random bytes", bytes_of(7, 65536), TextEncoding::Utf8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sniff_encoding(c.head), c.expected);
  }
}

// Stretches from further into the text count as much as its head.
TEST(Utf16, StretchesPastTheHeadCanOverturnIt) {
  const std::string head = utf16(log_of<std::u16string>(u" a line\r\n", 4096), false);
  const std::string later_utf16 = utf16(log_of<std::u16string>(u" later\n", 4096), false);
  const std::string later_utf8 = log_of<std::string>(" later, in UTF-8\n", 4096);
  const Bytes agree[] = {head, later_utf16};
  EXPECT_EQ(sniff_encoding(agree), TextEncoding::Utf16LE);
  const Bytes disagree[] = {head, later_utf16, later_utf8};
  EXPECT_EQ(sniff_encoding(disagree), TextEncoding::Utf8);
}

TEST(Utf16, ConvertsToUtf8WithReplacementsWhereverThePiecesAreCut) {
  const struct {
    const char* name;
    std::u16string text;
    std::string odd_tail;  // bytes after the whole units
    std::string expected;
  } cases[] = {
      {"ASCII past the eight-unit path", u"a fairly long ASCII line of text\n", "",
       "a fairly long ASCII line of text\n"},
      {"mark dropped", u"\uFEFFhi\n", "", "hi\n"},
      {"two- and three-byte characters", u"caf\u00e9 \u20ac\n", "", "caf\xC3\xA9 \xE2\x82\xAC\n"},
      {"a surrogate pair", u"<\xD83D\xDE00>", "", "<\xF0\x9F\x98\x80>"},
      {"a lone high surrogate", u"<\xD83D>", "", "<\xEF\xBF\xBD>"},
      {"a lone low surrogate", u"<\xDE00>", "", "<\xEF\xBF\xBD>"},
      {"a high surrogate at the end", u"end\xD83D", "", "end\xEF\xBF\xBD"},
      {"an odd last byte", u"ab", "c", "ab\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    for (const bool big_endian : {false, true}) {
      const std::string in = utf16(c.text, big_endian) + c.odd_tail;
      for (std::size_t cut = 0; cut <= in.size(); ++cut) {
        SCOPED_TRACE(std::string(c.name) + (big_endian ? " BE" : " LE") + " cut at " +
                     std::to_string(cut));
        Utf16ToUtf8 convert(big_endian ? TextEncoding::Utf16BE : TextEncoding::Utf16LE);
        std::string out;
        convert.feed(std::string_view(in).substr(0, cut), out);
        convert.feed(std::string_view(in).substr(cut), out);
        convert.finish(out);
        EXPECT_EQ(out, c.expected);
      }
    }
  }
}

}  // namespace
}  // namespace quorvel
