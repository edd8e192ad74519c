// Display text of raw line bytes: lossy UTF-8 and the 2000-byte cut.
#include "quorvel/core/text/display_line.hpp"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>
#include <string>

namespace quorvel {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";
const std::string kEllipsis = "\xE2\x80\xA6";

TEST(DisplayLine, ReplacesEachMaximalIllFormedSubpart) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"a\xFF"
       "b",
       "a" + kFffd + "b"},
      {"\xC3\x28", kFffd + "("},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xE2\x82", kFffd},  // truncated three-byte sequence: one
      {"\xE2\x82\x41", kFffd + "A"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xF0\x9F\x98", kFffd},
      {"\xF0\x80\x80\x80", kFffd + kFffd + kFffd + kFffd},  // overlong: each byte alone
      {"\xED\xA0\x80", kFffd + kFffd + kFffd},              // surrogate
      {"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},  // above U+10FFFF
      {"\xC0\xAF", kFffd + kFffd},
      {"\x80\x80", kFffd + kFffd},
      {std::string("a\0b\rc", 5), std::string("a\0b\rc", 5)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(display_line(c.in), c.out) << c.in;
    EXPECT_EQ(decode_lossy(c.in), c.out) << c.in;
  }
  // File names are never cut.
  const std::string long_name(3000, 'n');
  EXPECT_EQ(decode_lossy(long_name + "\xFF"), long_name + kFffd);
}

TEST(DisplayLine, CutsAfter2000BytesAtACharacterBoundary) {
  struct Case {
    std::string in, out;
  };
  const std::string a1999(1999, 'a'), a2000(2000, 'a');
  const Case cases[] = {
      {a2000, a2000},
      {a2000 + "b", a2000 + kEllipsis},
      {std::string(3000, 'x'), std::string(2000, 'x') + kEllipsis},
      {a1999 + "\xC3\xA9", a1999 + kEllipsis},
      {a1999 + "\xFF", a1999 + kEllipsis},  // the replacement character does not fit either
      {std::string(1998, 'a') + "\xC3\xA9", std::string(1998, 'a') + "\xC3\xA9"},
      {std::string(2001, '\xFF'),
       [] {
         std::string s;
         for (int i = 0; i < 666; ++i) s += kFffd;
         return s + kEllipsis;
       }()},
  };
  for (const auto& c : cases) {
    std::string got = display_line(c.in);
    EXPECT_EQ(got, c.out) << c.in.size() << " bytes in";
    EXPECT_LE(got.size(), 2003u);
  }
}

TEST(DisplayLine, ReadsNoFurtherThanTheCut) {
  // A 64 MiB line of which only the first two pages are readable: any read past the
  // shown part faults.
  const std::size_t length = 64u << 20, readable = 8192;
  void* area = mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(area, MAP_FAILED);
  ASSERT_EQ(mprotect(area, readable, PROT_READ | PROT_WRITE), 0);
  std::memset(area, 'z', readable);
  EXPECT_EQ(display_line(Bytes(static_cast<const char*>(area), length)),
            std::string(2000, 'z') + kEllipsis);
  munmap(area, length);
}

}  // namespace
}  // namespace quorvel
