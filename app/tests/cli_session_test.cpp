// Drives the real quorvel-cli binary the way a script does: commands on standard
// input, one JSON reply per line on standard output.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "quorvel/app/commands.hpp"
#include "test_files.hpp"

namespace quorvel::app {
namespace {

struct CliRun {
  int exit_code = -1;
  std::vector<std::string> lines;  // standard output, split at LF
};

// Runs the CLI with `arguments`, feeding `input` to its standard input.
CliRun run_cli(const std::string& arguments, const std::string& input) {
  test_support::TempFile in(input, "input.jsonl");
  const std::string command =
      std::string(QUORVEL_CLI) + " " + arguments + " < '" + in.path() + "' 2>/dev/null";
  CliRun run;
  FILE* out = popen(command.c_str(), "r");
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, n);
  const int status = pclose(out);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t lf = text.find('\n', start);
    run.lines.push_back(text.substr(start, lf - start));
    start = lf == std::string::npos ? text.size() : lf + 1;
  }
  return run;
}

TEST(CliSession, RunsCommandsInOrderAndSurvivesBadLines) {
  test_support::TempFile log("Jan  5 10:00:00 host app: one\nJan  5 10:00:01 host app: two\n");
  const std::string path = Json(log.path()).dump();
  const std::string script =
      "{\"cmd\": \"fetch_lines\", \"args\": {\"start\": 0, \"count\": 5}}\n"
      "{\"cmd\": \"open_file\", \"args\": {\"path\": " +
      path +
      "}}\n"
      "this is not json\n"
      "\n"
      "[1, 2]\n"
      "{\"args\": {}}\n"
      "{\"cmd\": \"explode\"}\n"
      "{\"cmd\": \"fetch_lines\", \"args\": {\"start\": 1, \"count\": 5}}\n"
      "{\"cmd\": \"fetch_lines\", \"args\": {\"start\": -1, \"count\": 5}}\n";
  CliRun run = run_cli("session", script);
  EXPECT_EQ(run.exit_code, 0);
  ASSERT_EQ(run.lines.size(), 8u);
  EXPECT_EQ(run.lines[0], R"({"error":"no file open"})");
  Json opened = Json::parse(run.lines[1]);
  EXPECT_EQ(opened["ok"]["format"], "syslog (RFC3164)");
  EXPECT_EQ(opened["ok"]["total_lines"], 2);
  for (int i : {2, 3, 4}) EXPECT_TRUE(Json::parse(run.lines[i]).contains("error")) << run.lines[i];
  EXPECT_EQ(run.lines[5], R"({"error":"unknown command `explode`"})");
  EXPECT_EQ(run.lines[6], R"({"ok":["Jan  5 10:00:01 host app: two"]})");
  EXPECT_NE(run.lines[7].find("invalid argument `start`"), std::string::npos);
}

TEST(CliSession, RepliesAreValidJsonWhateverTheFileHolds) {
  test_support::TempFile log(std::string("bad \xFF\xFE bytes\n\0nul\n", 17));
  const std::string script =
      "{\"cmd\": \"open_file\", \"args\": {\"path\": " + Json(log.path()).dump() +
      "}}\n{\"cmd\": \"fetch_lines\", \"args\": {\"start\": 0, \"count\": "
      "9}}\n";
  CliRun run = run_cli("session", script);
  ASSERT_EQ(run.lines.size(), 2u);
  Json lines = Json::parse(run.lines[1])["ok"];
  EXPECT_EQ(lines[0], "bad \xEF\xBF\xBD\xEF\xBF\xBD bytes");
  EXPECT_EQ(lines[1], std::string("\0nul", 4));
}

TEST(CliInfo, PrintsFileMetaOrFailsWithTheErrorText) {
  test_support::TempFile log("plain text\n");
  CliRun ok = run_cli("info '" + log.path() + "'", "");
  EXPECT_EQ(ok.exit_code, 0);
  ASSERT_EQ(ok.lines.size(), 1u);
  EXPECT_EQ(Json::parse(ok.lines[0])["total_lines"], 1);

  CliRun missing = run_cli("info /nonexistent/file.log", "");
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_TRUE(missing.lines.empty());
  EXPECT_EQ(run_cli("frobnicate", "").exit_code, 2);
}

TEST(CliSlice, FlagsApplyToTheRulesAfterThem) {
  test_support::TempFile log(
      "2024-01-05T10:00:00Z INFO a.b start\n"
      "2024-01-05T10:00:01Z ERROR axb failed\n"
      "2024-01-05T10:00:02Z error a.b retry\n"
      "2024-01-05T10:00:03Z WARN done\n");
  const std::string file = "'" + log.path() + "'";
  struct Case {
    std::string options;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"--include a.b",
       {"2024-01-05T10:00:00Z INFO a.b start", "2024-01-05T10:00:02Z error a.b retry"}},
      {"--include a.b --regex --include 'x?b (s|f)'", {"2024-01-05T10:00:00Z INFO a.b start"}},
      {"--ignore-case --include ERROR --exclude RETRY", {"2024-01-05T10:00:01Z ERROR axb failed"}},
      {"--exclude INFO --from '2024-01-05 10:00:02' --to 2024-01-05T10:00:02Z",
       {"2024-01-05T10:00:02Z error a.b retry"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    CliRun run = run_cli("slice " + file + " " + c.options, "");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.lines, c.lines);
  }
  const std::string out = log.dir() + "/out.log";
  CliRun to_file = run_cli("slice " + file + " --include WARN -o '" + out + "'", "");
  EXPECT_EQ(to_file.exit_code, 0);
  EXPECT_TRUE(to_file.lines.empty());
  std::ifstream written(out);
  std::string line;
  std::getline(written, line);
  EXPECT_EQ(line, "2024-01-05T10:00:03Z WARN done");
}

TEST(CliSlice, FailsWithTheErrorText) {
  test_support::TempFile log("plain\n");
  const std::string file = "'" + log.path() + "'";
  struct Case {
    std::string options;
    int exit_code;
  };
  const Case cases[] = {
      {"slice " + file, 1},                             // nothing to narrow: whole-file export
      {"slice " + file + " --regex --include '('", 1},  // invalid pattern
      {"slice " + file + " --from 2024-01-05", 1},      // no timestamps in the file
      {"slice " + file + " --include", 2},
      {"slice " + file + " --colour red", 2},
      {"slice", 2},
      {"slice /nonexistent.log --include x", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run_cli(c.options, "").exit_code, c.exit_code) << c.options;
  }
}

}  // namespace
}  // namespace quorvel::app
