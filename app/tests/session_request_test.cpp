// A session's request lines read and answered (session_request.hpp): what is refused before
// any command runs, and the reply line with its id.
#include "quorvel/app/session_request.hpp"

#include <gtest/gtest.h>

#include <string>

#include "quorvel/app/app_state.hpp"

namespace quorvel::app {
namespace {

std::string nested(std::size_t depth, const std::string& inside) {
  return std::string(depth, '[') + inside + std::string(depth, ']');
}

// `text` `times` times over.
std::string repeated(const std::string& text, std::size_t times) {
  std::string all;
  for (std::size_t i = 0; i < times; ++i) all += text;
  return all;
}

// Regression: a request whose id or args nested arrays 100,000 deep overflowed the stack of
// whoever copied or wrote it. Nesting is refused past 128 levels, the request's own object
// counted.
TEST(SessionRequest, RefusesArraysAndObjectsNestedPastTheLimit) {
  const std::string too_deep =
      R"({"error":"invalid request: arrays and objects nested more than 128 deep"})";
  struct Row {
    std::string line;
    std::string reply;
  };
  const Row rows[] = {
      {R"({"cmd":"tail_stop_cmd","id":)" + nested(127, "1") + "}",
       R"({"id":)" + nested(127, "1") + R"(,"ok":null})"},
      {R"({"cmd":"tail_stop_cmd","id":)" + nested(128, "1") + "}", too_deep},
      {R"({"cmd":"tail_stop_cmd","id":)" + nested(100'000, "") + "}", too_deep},
      {R"({"cmd":"fetch_lines","args":{"start":)" + nested(100'000, "0") + "}}", too_deep},
      {R"({"cmd":"fetch_lines","args":)" + repeated(R"({"a":)", 100'000), too_deep},
      {nested(100'000, ""), too_deep},
      {R"({"cmd":"tail_stop_cmd","args":{"a":[[{"b":[]}]]}})", R"({"ok":null})"},
      {"not json", R"({"error":"not a JSON value"})"},
      {"[1]", R"({"error":"a command must be a JSON object"})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line.substr(0, 80));
    AppState state;
    EXPECT_EQ(reply_line(read_request(row.line), state), row.reply);
  }
}

}  // namespace
}  // namespace quorvel::app
