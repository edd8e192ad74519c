// Paths as the command channel carries them: every byte kept, whatever the encoding of a
// file's name, and a NUL refused rather than silently ending the path.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "command_call.hpp"
#include "quorvel/app/app_state.hpp"
#include "quorvel/app/commands.hpp"
#include "quorvel/app/path_json.hpp"
#include "test_files.hpp"

namespace quorvel::app {
namespace {

using test_support::TempFile;

const std::string kLatin1Name = "latin1-\xE9t\xE9.log";  // "été" in Latin-1: not UTF-8

TEST(PathJson, UTF8PathsStayStringsAndOthersKeepEveryByte) {
  struct Case {
    std::string path;
    Json json;
  };
  const Case cases[] = {
      {"/tmp/plain.log", "/tmp/plain.log"},
      {"/tmp/\xC3\xA9t\xC3\xA9.log", "/tmp/\xC3\xA9t\xC3\xA9.log"},  // UTF-8 "été"
      {"/tmp/" + kLatin1Name,
       {{"bytes", "L3RtcC9sYXRpbjEt6XTpLmxvZw=="},
        {"display", "/tmp/latin1-\xEF\xBF\xBDt\xEF\xBF\xBD.log"}}},
      {"\xFF", {{"bytes", "/w=="}, {"display", "\xEF\xBF\xBD"}}},
      {"\xFF\xFE", {{"bytes", "//4="}, {"display", "\xEF\xBF\xBD\xEF\xBF\xBD"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_to_json(c.path), c.json) << c.path;
    EXPECT_EQ(path_from_json(c.json), c.path) << c.json;
  }
  // Every byte a name may hold, at every position of a base64 group.
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  for (std::size_t cut = 0; cut < 3; ++cut) {
    const std::string path = all.substr(cut);
    EXPECT_EQ(path_from_json(path_to_json(path)), path) << cut;
  }
}

TEST(PathJson, RefusesWhatIsNotAPath) {
  const Json refused[] = {
      5,
      nullptr,
      Json::array({"a"}),
      Json::object(),
      {{"bytes", 5}},
      {{"bytes", "L3g"}, {"extra", 1}},
      {{"bytes", "!!!!"}},
      {{"bytes", "L"}},       // no encoder ends a group with one character
      {{"bytes", "L3g==="}},  // too much padding
      {{"bytes", "L3=g"}},    // padding inside
  };
  for (const Json& value : refused) EXPECT_EQ(path_from_json(value), std::nullopt) << value;
  // Padding may be left out.
  EXPECT_EQ(path_from_json(Json{{"bytes", "L3g"}}), "/x");
}

TEST(PathArguments, AFileWhoseNameIsNotUTF8OpensAndExportsUnderSuchANameToo) {
  // Fault guarded: such names were replaced with U+FFFD on their way and never opened.
  TempFile file("keep 1\ndrop\nkeep 2\n", kLatin1Name.c_str());
  AppState state;
  const Json reply = call(state, "open_file", {{"path", path_to_json(file.path())}});
  ASSERT_TRUE(reply.contains("ok")) << reply;
  EXPECT_EQ(reply["ok"]["path"], file.dir() + "/latin1-\xEF\xBF\xBDt\xEF\xBF\xBD.log");
  EXPECT_EQ(reply["ok"]["total_lines"], 3);

  const Json rules = Json::array(
      {{{"pattern", "keep"}, {"exclude", false}, {"regex", false}, {"ignore_case", false}}});
  ASSERT_TRUE(call(state, "apply_view", {{"rules", rules}}).contains("ok"));
  const std::string out = file.dir() + "/out-\xE9.log";
  EXPECT_EQ(call(state, "export_view", {{"out", path_to_json(out)}}), Json({{"ok", 2}}));
  std::ifstream written(out);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "keep 1\nkeep 2\n");

  // The command-line tool hands its arguments over as they are, in a string.
  EXPECT_TRUE(call(state, "open_file", {{"path", file.path()}}).contains("ok"));
}

TEST(PathArguments, ANulIsRefusedInsteadOfEndingThePath) {
  // Fault guarded: "/x/nul.log\0junk" opened /x/nul.log and reported the path with the NUL.
  TempFile file("a\n", "nul.log");
  const std::string with_nul = file.path() + std::string("\0junk", 5);
  const std::string nul_open = "invalid argument `path`: a path cannot contain a NUL byte";
  const std::string nul_out = "invalid argument `out`: a path cannot contain a NUL byte";
  const std::string shape = "expected a string, or {\"bytes\": the path's bytes in base64}";
  struct Case {
    const char* name;
    Json args;
    std::string error;
  };
  const Case cases[] = {
      {"open_file", {{"path", with_nul}}, nul_open},
      {"open_file", {{"path", path_to_json(with_nul)}}, nul_open},
      {"open_file", Json::object(), "missing argument `path`: " + shape},
      {"open_file", {{"path", {{"bytes", "!"}}}}, "invalid argument `path`: " + shape},
      {"export_view", {{"out", file.dir() + std::string("/out\0.log", 9)}}, nul_out},
  };
  AppState state;
  for (const auto& c : cases) {
    EXPECT_EQ(call(state, c.name, c.args), Json({{"error", c.error}})) << c.args;
  }
  EXPECT_EQ(call(state, "fetch_lines", {{"start", 0}, {"count", 1}}),
            Json({{"error", "no file open"}}));
  EXPECT_FALSE(std::ifstream(file.dir() + "/out").good());
}

}  // namespace
}  // namespace quorvel::app
