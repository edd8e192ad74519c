// The level a line states: words in upper case, in brackets or after a level key, a JSON
// line's member, and the words and places that must not count.
#include "quorvel/core/view/line_level.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvel {
namespace {

TEST(LineLevel, FindsTheLevelALineStates) {
  using L = LineLevel;
  struct Case {
    std::string line;
    LineLevel level;
  };
  const Case cases[] = {
      // Upper case, bounded by bytes that are not letters or digits.
      {"2024-01-05T10:00:00Z ERROR disk full", L::Error},
      {"2024-01-05 10:00:00,123 WARN  [main] slow", L::Warning},
      {"E1 FATAL: out of memory", L::Error},
      {"kernel: CRIT temperature", L::Error},
      {"x ERR y", L::Error},
      {"x SEVERE y", L::Error},
      {"x EMERG y", L::Error},
      {"x EMERGENCY y", L::Error},
      {"x ALERT y", L::Error},
      {"x PANIC y", L::Error},
      {"x CRITICAL y", L::Error},
      {"x WARNING y", L::Warning},
      {"x NOTICE y", L::Info},
      {"INFO", L::Info},
      {"x TRACE y", L::Debug},
      {"x VERBOSE y", L::Debug},
      {"x DEBUG_MODE y", L::Debug},  // '_' is not a letter or digit
      {"x:DEBUG:y", L::Debug},
      // The first level word decides.
      {"2024-01-05 INFO retrying after ERROR", L::Info},
      // Any case in brackets or after a level key.
      {"2024-01-05 [error] broken", L::Error},
      {"2024-01-05 <Warn> careful", L::Warning},
      {"[info] ok", L::Info},
      {"ts=1 level=error msg=x", L::Error},
      {"ts=1 lvl=Warn msg=x", L::Warning},
      {"ts=1 severity=\"debug\" msg=x", L::Debug},
      {"ts=1 Level='info'", L::Info},
      // A JSON line's top-level member decides, in any case, over words elsewhere.
      {R"({"time":"2024-01-05","level":"error","msg":"x"})", L::Error},
      {R"({"msg":"ERROR in text","severity":"Warning"})", L::Warning},
      {R"(  {"lvl" : "info"})", L::Info},
      {R"({"Level":"information","msg":"ERROR"})", L::None},         // the member's word is unknown
      {R"({"nested":{"level":"debug"},"msg":"WARN"})", L::Warning},  // not top-level: words
      {R"({"level":30,"msg":"x"})", L::None},
      {R"({"msg":"a \"level\":\"error\" inside","level":"info"})", L::Info},
      // Nothing that counts.
      {"", L::None},
      {"plain text without a level", L::None},
      {"an error in lower case", L::None},
      {"Error: mixed case alone", L::None},
      {"ERRORS and WARNINGS are plural", L::None},
      {"INFORMATION", L::None},
      {"x ERROR2 y", L::None},
      {"x 2ERROR y", L::None},
      {"[errors] in brackets", L::None},
      {"[error in unclosed bracket", L::None},
      {"loglevel=error", L::None},                  // the key must start a word
      {std::string(200, ' ') + "ERROR", L::None},   // starts past the window
      {std::string(199, ' ') + "ERROR", L::Error},  // starts inside it, ends outside
      {std::string(196, 'x') + "ERROR", L::None},   // one long run of letters, not a word
  };
  for (const Case& c : cases) {
    EXPECT_EQ(line_level(c.line), c.level) << c.line;
  }
}

}  // namespace
}  // namespace quorvel
