// Telling UTF-16 from its first bytes, and its conversion to UTF-8: byte-order marks, text
// without one, surrogate pairs, lone surrogates and an odd last byte, in pieces cut anywhere.
#include "quorvel/core/utf16.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvel {
namespace {

// `text` (ASCII or with \u escapes below U+10000) as UTF-16 in the given order.
std::string utf16(std::u16string_view text, bool big_endian) {
  // Each UTF-16 unit splits into a high and a low byte: U+20AC gives 0x20 and 0xAC, written 0x20
  // first for big-endian and 0xAC first for little-endian.
  std::string out;
  for (char16_t c : text) {
    const char high = static_cast<char>(c >> 8);
    const char low = static_cast<char>(c & 0xFF);
    out += big_endian ? std::string{high, low} : std::string{low, high};
  }
  return out;
}

TEST(Utf16, SniffedByMarkOrByItsNulBytes) {
  const std::string log = "2024-01-05 10:00:00 started\r\n2024-01-05 10:00:01 ready\r\n";
  // Each ASCII byte widens to one unit, so every other byte of the UTF-16 form is NUL, which is
  // the pattern the unmarked cases rely on.
  const std::u16string log16(log.begin(), log.end());
  const struct {
    const char* name;
    std::string head;
    TextEncoding expected;
  } cases[] = {
      {"LE mark", "\xFF\xFE" + utf16(u"x", false), TextEncoding::Utf16LE},
      {"BE mark", "\xFE\xFF" + utf16(u"x", true), TextEncoding::Utf16BE},
      {"LE without a mark", utf16(log16, false), TextEncoding::Utf16LE},
      {"BE without a mark", utf16(log16, true), TextEncoding::Utf16BE},
      {"plain ASCII", log, TextEncoding::Utf8},
      {"UTF-8 with its mark", "\xEF\xBB\xBF" + log, TextEncoding::Utf8},
      {"too short to tell", utf16(u"abc", false), TextEncoding::Utf8},
      {"binary zeros", std::string(64, '\0'), TextEncoding::Utf8},
      {"NULs but not text", std::string(64, '\0') + std::string(64, '\x01'), TextEncoding::Utf8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each head is sniffed alone, and SCOPED_TRACE names the failing case.
    EXPECT_EQ(sniff_encoding(c.head), c.expected);
  }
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
      // odd_tail goes after the whole units so the input can end on a byte that completes no unit.
      const std::string in = utf16(c.text, big_endian) + c.odd_tail;
      // Cut runs from 0 to in.size() inclusive, so an empty first or second piece, a cut inside
      // one unit and a cut between the halves of a surrogate pair are all tried, and each must
      // give the same output.
      for (std::size_t cut = 0; cut <= in.size(); ++cut) {
        SCOPED_TRACE(std::string(c.name) + (big_endian ? " BE" : " LE") + " cut at " +
                     std::to_string(cut));
        // A fresh converter for each cut keeps state left over from an earlier cut out of the
        // result.
        Utf16ToUtf8 convert(big_endian ? TextEncoding::Utf16BE : TextEncoding::Utf16LE);
        std::string out;
        convert.feed(std::string_view(in).substr(0, cut), out);
        convert.feed(std::string_view(in).substr(cut), out);
        // Finish comes after both feeds, so cases ending in a lone high surrogate or an odd byte
        // are compared with their replacement character already in out.
        convert.finish(out);
        EXPECT_EQ(out, c.expected);
      }
    }
  }
}

}  // namespace
}  // namespace quorvel
