// Drives the real quorvel-cli binary the way a script does: commands on standard
// input, one JSON reply per line on standard output, and events among them; and the tail
// command the way a server's operator runs it, until interrupted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "quorvel/app/commands.hpp"
#include "test_files.hpp"

namespace quorvel::app {
namespace {

struct CliRun {
  int exit_code = -1;
  std::vector<std::string> lines;  // standard output, split at LF
};

// Runs the CLI with `arguments`, feeding `input` to its standard input; `shell` goes
// before it in the same shell (a ulimit, say).
CliRun run_cli(const std::string& arguments, const std::string& input,
               const std::string& shell = "") {
  test_support::TempFile in(input, "input.jsonl");
  const std::string command =
      shell + QUORVEL_CLI + " " + arguments + " < '" + in.path() + "' 2>/dev/null";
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
      "{\"cmd\": \"fetch_lines\", \"args\": {\"start\": -1, \"count\": 5}}\n"
      // A repeated `cmd` or `args` is refused as a repeated argument is, not half taken.
      "{\"cmd\": \"fetch_lines\", \"cmd\": \"open_file\", \"args\": {\"start\": 0, \"count\": 1}}\n"
      "{\"cmd\": \"fetch_lines\", \"args\": {\"start\": 0, \"count\": 1}, \"args\": {}}\n";
  CliRun run = run_cli("session", script);
  EXPECT_EQ(run.exit_code, 0);
  ASSERT_EQ(run.lines.size(), 10u);  // the blank line gets no reply
  EXPECT_EQ(run.lines[0], R"({"error":"no file open"})");
  Json opened = Json::parse(run.lines[1]);
  EXPECT_EQ(opened["ok"]["format"], "syslog (RFC3164)");
  EXPECT_EQ(opened["ok"]["total_lines"], 2);
  for (int i : {2, 3, 4}) EXPECT_TRUE(Json::parse(run.lines[i]).contains("error")) << run.lines[i];
  EXPECT_EQ(run.lines[5], R"({"error":"unknown command `explode`"})");
  EXPECT_EQ(run.lines[6], R"({"ok":["Jan  5 10:00:01 host app: two"]})");
  EXPECT_NE(run.lines[7].find("invalid argument `start`"), std::string::npos);
  EXPECT_EQ(run.lines[8], R"({"error":"invalid request `cmd`: given more than once"})");
  EXPECT_EQ(run.lines[9], R"({"error":"invalid request `args`: given more than once"})");
}

TEST(CliSession, FindsLocatesAndMarksLinesOfTheView) {
  test_support::TempFile log(
      "2024-01-05T10:00:00Z INFO start\n"
      "2024-01-05T10:00:05Z ERROR disk \xFF full\n"
      "2024-01-05T10:00:10Z WARN retry\n");
  auto command = [](const char* name, const Json& args) {
    return Json{{"cmd", name}, {"args", args}}.dump() + "\n";
  };
  const std::string script =
      command("open_file", {{"path", log.path()}}) +
      command("apply_view", {{"rules", {{"INFO", true, false, false}}}}) +
      command("find_line", {{"pattern", "full"},
                            {"regex", false},
                            {"ignore_case", false},
                            {"from", 0},
                            {"backward", false},
                            {"scope", "view"}}) +
      command("locate", {{"index", 1}}) +
      command("line_marks",
              {{"start", 0},
               {"count", 512},
               {"scope", "view"},
               {"rules", {{"retry", false, false, false}}},
               {"find", {{"pattern", "FULL"}, {"regex", false}, {"ignore_case", true}}}}) +
      command("copy_lines", {{"start", 0}, {"count", 512}, {"scope", "file"}});
  CliRun run = run_cli("session", script);
  EXPECT_EQ(run.exit_code, 0);
  ASSERT_EQ(run.lines.size(), 6u);
  EXPECT_EQ(run.lines[1].substr(0, 16), R"({"ok":{"lines":2)");
  EXPECT_EQ(run.lines[2], R"({"ok":0})");
  EXPECT_EQ(run.lines[3], R"({"ok":{"line":2,"offset":71}})");
  EXPECT_EQ(run.lines[4], R"({"ok":[{"level":"error","marks":[[34,38,"find"]]},)"
                          R"({"level":"warning","marks":[[26,31,"rule"]]}]})");
  EXPECT_EQ(Json::parse(run.lines[5])["ok"],
            "2024-01-05T10:00:00Z INFO start\n2024-01-05T10:00:05Z ERROR disk \uFFFD full\n"
            "2024-01-05T10:00:10Z WARN retry\n");
}

TEST(CliSession, TellsTheLogsShapeOverTime) {
  test_support::TempFile log(
      "2024-01-05T10:00:00Z INFO start\n"
      "2024-01-05T10:00:05Z ERROR disk full\n"
      "2024-01-05T10:00:03Z WARN late\n");
  auto command = [](const char* name, const Json& args) {
    return Json{{"cmd", name}, {"args", args}}.dump() + "\n";
  };
  const std::string script = command("open_file", {{"path", log.path()}}) +
                             command("apply_view", {{"rules", {{"ERROR", false, false, false}}}}) +
                             command("timeline", {{"buckets", 3}});
  CliRun run = run_cli("session", script);
  EXPECT_EQ(run.exit_code, 0);
  ASSERT_EQ(run.lines.size(), 3u);
  EXPECT_EQ(run.lines[2],
            R"({"ok":{"from":"2024-01-05 10:00:00","to":"2024-01-05 10:00:05","seconds":2,)"
            R"("file":[1,1,1],"view":[0,0,1],"out_of_order":1,"backwards":[{"line":2,)"
            R"("time":"2024-01-05 10:00:03","before":"2024-01-05 10:00:05"}]}})");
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

// Regression: a view of more lines than memory could hold grew until the process was
// killed, its session lost. Under an address-space limit the view fails with a text and
// the session goes on with the view before it. Sanitizers reserve more address space
// than any such limit leaves.
TEST(CliSession, AViewBeyondTheMemoryAvailableFailsWithAText) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "address-space limits do not work under sanitizers";
#endif
  // 24 Mi lines "x", each followed by an empty one: a view of either kind is 24 Mi runs of
  // a line each, about 94 MB. Under a limit of about 390 MB one fits beside the session's
  // own 240 MB (its threads, and the 72 MB file mapped); a second beside it does not.
  std::string text;
  text.reserve(3 * (24 << 20));
  for (int i = 0; i < (24 << 20); ++i) text += "x\n\n";
  test_support::TempFile log(text);
  text = {};
  const std::string out = log.dir() + "/slice.log";
  auto command = [](const char* name, const Json& args) {
    return Json{{"cmd", name}, {"args", args}}.dump() + "\n";
  };
  const std::string script =
      command("open_file", {{"path", log.path()}}) +
      command("apply_view", {{"rules", {{"x", false, false, false}}}}) +  // the lines "x"
      command("apply_view", {{"rules", {{"x", true, false, false}}}}) +   // the empty ones
      command("fetch_lines", {{"start", 0}, {"count", 3}}) + command("export_view", {{"out", out}});
  CliRun run = run_cli("session", script, "ulimit -v 400000 && exec ");
  EXPECT_EQ(run.exit_code, 0);
  // The long open and filters report their progress among the replies.
  std::erase_if(run.lines,
                [](const std::string& line) { return line.starts_with(R"({"event":)"); });
  ASSERT_EQ(run.lines.size(), 5u);
  EXPECT_EQ(Json::parse(run.lines[1])["ok"]["lines"], 24 << 20);
  const Json refused = Json::parse(run.lines[2]);
  EXPECT_TRUE(
      refused.value("error", "").starts_with("not enough memory for a view of this many lines"))
      << run.lines[2];
  EXPECT_EQ(run.lines[3], R"({"ok":["x","x","x"]})");
  EXPECT_EQ(run.lines[4], R"({"ok":25165824})");
}

// Regression: a request whose id or args nested arrays 100,000 deep overflowed the stack
// and ended the session (SIGSEGV). It is refused, and the session goes on.
TEST(CliSession, RefusesARequestNestedTooDeepAndGoesOn) {
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  const std::string script = "{\"id\": " + deep + ", \"cmd\": \"tail_stop_cmd\"}\n" +
                             "{\"cmd\": \"fetch_lines\", \"args\": {\"start\": " + deep + "}}\n" +
                             deep + "\n{\"id\": 7, \"cmd\": \"tail_stop_cmd\"}\n";
  CliRun run = run_cli("session", script);
  EXPECT_EQ(run.exit_code, 0);
  const std::string refused =
      R"({"error":"invalid request: arrays and objects nested more than 128 deep"})";
  EXPECT_EQ(run.lines,
            (std::vector<std::string>{refused, refused, refused, R"({"id":7,"ok":null})"}));
}

// Regression: a command whose answer outgrew the memory left ended the session with an
// uncaught std::bad_alloc. It fails with "out of memory" and the session goes on. Marks of
// every character of 2,000 lines of 2,000: about 600 MB of reply, past the limit.
TEST(CliSession, ACommandOutOfMemoryFailsWithATextAndTheSessionGoesOn) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "address-space limits do not work under sanitizers";
#endif
  std::string text;
  for (int i = 0; i < 2000; ++i) text += std::string(2000, 'x') + "\n";
  test_support::TempFile log(text);
  auto command = [](const char* name, const Json& args) {
    return Json{{"cmd", name}, {"args", args}}.dump() + "\n";
  };
  const std::string script = command("open_file", {{"path", log.path()}}) +
                             command("line_marks", {{"start", 0},
                                                    {"count", 2000},
                                                    {"scope", "file"},
                                                    {"rules", {{"x", false, false, false}}},
                                                    {"find", nullptr}}) +
                             command("fetch_lines", {{"start", 1999}, {"count", 5}});
  CliRun run = run_cli("session", script, "ulimit -v 400000 && exec ");
  EXPECT_EQ(run.exit_code, 0);
  std::erase_if(run.lines,
                [](const std::string& line) { return line.starts_with(R"({"event":)"); });
  ASSERT_EQ(run.lines.size(), 3u);
  EXPECT_TRUE(run.lines[0].starts_with(R"({"ok":{"path":)")) << run.lines[0];
  EXPECT_EQ(run.lines[1], R"({"error":"out of memory"})");
  EXPECT_EQ(run.lines[2], R"({"ok":[")" + std::string(2000, 'x') + R"("]})");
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

// Regression: a target named through /dev or /proc that is a pipe ("pipe:[123]" once its
// link is read) failed with "No such file or directory"; it is written as it is.
TEST(CliSlice, WritesToAPipeNamedThroughDevOrProc) {
  test_support::TempFile log("a WARN\nb INFO\nc WARN\n");
  for (const std::string target : {"/dev/stdout", "/proc/self/fd/3 3>&1", "/dev/fd/4 4>&1"}) {
    SCOPED_TRACE(target);
    CliRun run = run_cli("slice '" + log.path() + "' --include WARN -o " + target, "");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.lines, (std::vector<std::string>{"a WARN", "c WARN"}));
  }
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

using namespace std::chrono_literals;
constexpr auto kPatience = 20s;  // deadline for what must arrive; never a measured time

// quorvel-cli running beside the test, with pipes to its standard input and output and
// its standard error in a file. Killed by its id and reaped when the scope ends, unless the
// test has ended it.
class Child {
 public:
  Child(std::vector<std::string> arguments, const std::string& stderr_path) {
    std::signal(SIGPIPE, SIG_IGN);  // a child that died must fail a check, not the run
    int in[2], out[2];
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    arguments.insert(arguments.begin(), QUORVEL_CLI);
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Signals as a terminal's foreground job has them, whatever this process inherited.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, stops;
    sigemptyset(&none);
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &stops);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    EXPECT_EQ(posix_spawn(&pid_, QUORVEL_CLI, &actions, &attributes, argv.data(), environ), 0);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    close_input();
    close_output();
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void send(const std::string& text) {
    EXPECT_EQ(::write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  void close_input() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }

  // Stops reading its standard output, as a reader that leaves early does.
  void close_output() {
    if (output_ >= 0) ::close(output_);
    output_ = -1;
  }

  // The next line of its standard output; none at its end or after `patience`.
  std::optional<std::string> read_line(std::chrono::milliseconds patience = kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
      if (auto lf = buffered_.find('\n'); lf != std::string::npos) {
        std::string line = buffered_.substr(0, lf);
        buffered_.erase(0, lf + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{output_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
        return std::nullopt;
      }
      char chunk[4096];
      const ssize_t n = ::read(output_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffered_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // Sends `signal` (none: only waits) and reaps the process; its exit code, or -1 when it
  // did not exit by itself within the deadline or was killed by a signal.
  int end(int signal = 0) {
    if (signal != 0) ::kill(pid_, signal);
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) return -1;  // the destructor kills it
      std::this_thread::sleep_for(10ms);
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string buffered_;  // read from standard output, not yet returned as lines
};

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Whether `wanted` is among the next lines of `child` within `patience`; lines before it
// are dropped.
bool skip_to(Child& child, const std::string& wanted, std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    auto line = child.read_line(left);
    if (!line) return false;
    if (*line == wanted) return true;
  }
}

TEST(CliSession, WritesTailEventsAsJsonLinesBetweenTheReplies) {
  test_support::TempFile log("old 1\nold 2\n");
  Child cli({"session"}, log.dir() + "/stderr");
  auto command = [&](const char* name, const Json& args) {
    cli.send(Json{{"cmd", name}, {"args", args}}.dump() + "\n");
  };
  // The open file's watcher speaks of the lines appended too: its events are passed over.
  auto next = [&]() -> std::optional<std::string> {
    for (;;) {
      auto line = cli.read_line();
      if (!line || !line->starts_with(R"({"event":"file-changed")")) return line;
    }
  };
  command("open_file", {{"path", log.path()}});
  auto opened = next();
  ASSERT_TRUE(opened && opened->starts_with(R"({"ok":{"path":)")) << opened.value_or("none");
  command("tail_start", {{"rules", Json::array()}});
  EXPECT_EQ(next(), R"({"ok":null})");

  auto event = [](const std::string& text) {
    return R"({"event":"tail-line","payload":)" + Json(text).dump() + "}";
  };
  ASSERT_TRUE(test_support::sync_with_follower(
      log,
      [&](const std::string& marker, std::chrono::milliseconds patience) {
        return skip_to(cli, event(marker), patience);
      },
      500ms, kPatience));
  log.append("a\n\xFF \"b\"\n");
  EXPECT_EQ(next(), event("a"));
  EXPECT_EQ(next(), event("\uFFFD \"b\""));
  command("tail_stop_cmd", Json::object());
  EXPECT_EQ(next(), R"({"ok":null})");

  // The follower's report may overtake the reply of the command that started it.
  command("tail_start", {{"rules", {{"(", false, true, false}}}});
  std::vector<std::string> lines{next().value_or(""), next().value_or("")};
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines,
            (std::vector<std::string>{R"({"event":"tail-error","payload":"invalid pattern: ("})",
                                      R"({"ok":null})"}));
  cli.close_input();
  EXPECT_EQ(cli.end(), 0);
}

// The open file's watcher writes its events between the replies, as the tail does.
TEST(CliSession, WritesFileChangedEventsAndTakesInAppendedLines) {
  test_support::TempFile log("one\n");
  Child cli({"session"}, log.dir() + "/stderr");
  auto command = [&](const char* name, const Json& args) {
    cli.send(Json{{"cmd", name}, {"args", args}}.dump() + "\n");
  };
  command("open_file", {{"path", log.path()}});
  auto opened = cli.read_line();
  ASSERT_TRUE(opened && opened->starts_with(R"({"ok":{"path":)")) << opened.value_or("none");
  log.append("two\nthree\n");
  EXPECT_TRUE(skip_to(cli, R"({"event":"file-changed","payload":{"state":"grown","new_lines":2}})",
                      kPatience));
  command("refresh", Json::object());
  // The watcher's word that nothing is left may come before the reply or after it.
  std::vector<std::string> lines{cli.read_line().value_or(""), cli.read_line().value_or("")};
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines[0], R"({"event":"file-changed","payload":{"state":"grown","new_lines":0}})");
  EXPECT_TRUE(lines[1].starts_with(R"({"ok":{"path":)") &&
              lines[1].ends_with(R"(,"appended_lines":2,"view_lines":3}})"))
      << lines[1];
  ASSERT_EQ(unlink(log.path().c_str()), 0);
  EXPECT_TRUE(skip_to(cli, R"({"event":"file-changed","payload":{"state":"deleted"}})", kPatience));
  command("refresh", Json::object());
  EXPECT_EQ(cli.read_line(), R"({"error":"the log was deleted"})");
  cli.close_input();
  EXPECT_EQ(cli.end(), 0);
}

TEST(CliTail, PrintsAppendedLinesThatPassTheRulesUntilInterrupted) {
  test_support::TempFile log("keep old\n");
  const std::string errors = log.dir() + "/stderr";
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    // --ignore-case applies to the rules after it only.
    Child cli({"tail", log.path(), "--include", "keep", "--ignore-case", "--exclude", "NOISE"},
              errors);
    ASSERT_TRUE(test_support::sync_with_follower(
        log,
        [&](const std::string& marker, std::chrono::milliseconds patience) {
          return skip_to(cli, marker, patience);
        },
        500ms, kPatience));
    log.append("keep a\ndrop b\nkeep noise\nKeep c\nkeep d\r\nkeep end\n");
    EXPECT_EQ(cli.read_line(), "keep a");
    EXPECT_EQ(cli.read_line(), "keep d");
    EXPECT_EQ(cli.read_line(), "keep end");
    EXPECT_EQ(cli.end(signal), 0);
    EXPECT_EQ(read_text(errors), "");
  }
}

TEST(CliTail, FailsWithTheErrorText) {
  test_support::TempFile log("old\n");
  const std::string errors = log.dir() + "/stderr";
  struct Case {
    std::vector<std::string> arguments;
    int exit_code;
    std::string error_start;  // of standard error
  };
  const Case cases[] = {
      {{"tail", log.path(), "--regex", "--include", "("}, 1, "quorvel-cli: invalid pattern: (\n"},
      {{"tail", log.dir() + "/missing.log"}, 1, "quorvel-cli: cannot open "},
      {{"tail"}, 2, "quorvel-cli: tail needs a FILE\n"},
      {{"tail", log.path(), "--from", "2024-01-05"}, 2, "quorvel-cli: unknown option --from\n"},
      {{"tail", log.path(), "--exclude"}, 2, "quorvel-cli: --exclude needs a value\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    Child cli(c.arguments, errors);
    EXPECT_EQ(cli.read_line(), std::nullopt);  // output ends without a line
    EXPECT_EQ(cli.end(), c.exit_code);
    EXPECT_TRUE(read_text(errors).starts_with(c.error_start)) << read_text(errors);
  }
}

// A session driven command by command: each command's reply, or none within `patience`.
struct Session {
  Child cli;
  std::optional<std::string> command(const char* name, const Json& args,
                                     std::chrono::milliseconds patience = kPatience) {
    cli.send(Json{{"cmd", name}, {"args", args}}.dump() + "\n");
    return reply(patience);
  }
  // The next reply, past the events that come between: the progress of a command that
  // ran long (a slow machine, a sanitizer build) among them.
  std::optional<std::string> reply(std::chrono::milliseconds patience = kPatience) {
    for (;;) {
      auto line = cli.read_line(patience);
      if (!line || !line->starts_with(R"({"event":)")) return line;
    }
  }
};

std::string lines_of(const char* text, int count) {
  std::string content;
  for (int i = 0; i < count; ++i) content += std::to_string(i) + " " + text + "\n";
  return content;
}

// A stop line is read and acted on while the command before it runs, its reply possibly
// first; an id given with a request comes back in its reply, so that replies can be
// matched. The long filter tests every line against many rules: seconds of work, so that
// the stop, sent once its first progress report shows it running, comes while it runs.
TEST(CliSession, AStopLineEndsTheCommandRunningAndIdsComeBack) {
  std::string content;
  for (int i = 0; i < 200000; ++i) {
    content += "2024-01-05T10:00:00Z INFO request " + std::to_string(i) + " served\n";
  }
  test_support::TempFile log(content);
  Json slow = Json::array();
  for (int n = 0; n < 1000; ++n) {
    slow.push_back({{"pattern", "x" + std::to_string(n) + "[a-c]+y"},
                    {"exclude", true},
                    {"regex", true},
                    {"ignore_case", true}});
  }
  Session session{Child({"session"}, log.dir() + "/stderr")};
  auto send = [&](const Json& request) { session.cli.send(request.dump() + "\n"); };
  auto reply = [&] { return session.reply().value_or("none"); };
  send({{"id", 1}, {"cmd", "open_file"}, {"args", {{"path", log.path()}}}});
  EXPECT_TRUE(reply().starts_with(R"({"id":1,"ok":{"path":)"));
  send({{"cmd", "apply_view"}, {"args", {{"rules", {{"request 7", false, false, false}}}}}});
  EXPECT_TRUE(reply().starts_with(R"({"ok":{"lines":11111,)"));

  send({{"id", {2}}, {"cmd", "apply_view"}, {"args", {{"rules", slow}}}});
  const auto report = session.cli.read_line();
  ASSERT_TRUE(report && report->starts_with(R"({"event":"progress","payload":{"op":"apply_view",)"))
      << report.value_or("none");
  send({{"id", nullptr}, {"cmd", "stop"}});
  std::vector<std::string> replies{reply(), reply()};
  std::sort(replies.begin(), replies.end());
  EXPECT_EQ(replies, (std::vector<std::string>{R"({"id":[2],"error":"stopped"})",
                                               R"({"id":null,"ok":null})"}));

  // Without an id, replies are as they always were; the view before the stop stays.
  send({{"cmd", "fetch_lines"}, {"args", {{"start", 0}, {"count", 1}}}});
  EXPECT_EQ(reply(), R"({"ok":["2024-01-05T10:00:00Z INFO request 7 served"]})");
  send({{"id", {{"n", 1}}}, {"cmd", "no_such_command"}});
  EXPECT_EQ(reply(), R"({"id":{"n":1},"error":"unknown command `no_such_command`"})");
  session.cli.send(R"({"id": 1, "id": 2, "cmd": "stop"})"
                   "\n");
  EXPECT_EQ(reply(), R"({"error":"invalid request `id`: given more than once"})");
  send({{"id", "last"}, {"cmd", "stop"}});
  EXPECT_EQ(reply(), R"({"id":"last","ok":null})");
  session.cli.close_input();
  EXPECT_EQ(session.cli.end(), 0);
}

// Regression: an export into a FIFO that nobody reads waited forever (the session stopped
// answering), and one whose reader left early killed the session with SIGPIPE.
TEST(CliSession, ExportIntoAFifoFailsAndTheSessionGoesOn) {
  test_support::TempFile log(lines_of("keep this line of the log", 100000));
  const std::string fifo = log.dir() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Session session{Child({"session"}, log.dir() + "/stderr")};
  ASSERT_TRUE(session.command("open_file", {{"path", log.path()}}));
  ASSERT_TRUE(session.command("apply_view", {{"rules", {{"keep", false, false, false}}}}));
  const Json fetch = {{"start", 0}, {"count", 1}};
  const std::string first_line = R"({"ok":["0 keep this line of the log"]})";

  EXPECT_EQ(session.command("export_view", {{"out", fifo}}),
            Json({{"error", "No such device or address (os error 6)"}}).dump());
  EXPECT_EQ(session.command("fetch_lines", fetch), first_line);

  // The reader takes a little of the 3 MB and leaves while the export still writes.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  session.cli.send(Json{{"cmd", "export_view"}, {"args", {{"out", fifo}}}}.dump() + "\n");
  pollfd p{reader, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, static_cast<int>(kPatience.count() * 1000)), 1);
  char some[4096];
  EXPECT_GT(::read(reader, some, sizeof some), 0);
  ::close(reader);
  EXPECT_EQ(session.reply(), Json({{"error", "Broken pipe (os error 32)"}}).dump());
  EXPECT_EQ(session.command("fetch_lines", fetch), first_line);
  session.cli.close_input();
  EXPECT_EQ(session.cli.end(), 0);
}

// Regression: a reader that left early killed the program with SIGPIPE; every command
// must end with an error text instead, and a session must not outlive its reader.
TEST(CliOutput, AReaderThatLeavesEndsTheRunWithAnError) {
  test_support::TempFile log(lines_of("keep this line of the log", 100000));
  const std::string errors = log.dir() + "/stderr";
  const std::string broken = "quorvel-cli: Broken pipe (os error 32)\n";

  // slice writes 3 MB into a pipe that takes 64 KiB: it is still writing when the reader goes.
  {
    Child slice({"slice", log.path(), "--include", "keep"}, errors);
    EXPECT_EQ(slice.read_line(), "0 keep this line of the log");
    slice.close_output();
    EXPECT_EQ(slice.end(), 1);
    EXPECT_TRUE(read_text(errors).ends_with(broken)) << read_text(errors);  // after the view's meta
  }
  // The session notices at its next reply and ends, with its input still open.
  {
    Child session({"session"}, errors);
    session.close_output();
    session.send(Json{{"cmd", "fetch_lines"}, {"args", {{"start", 0}, {"count", 1}}}}.dump() +
                 "\n");
    EXPECT_EQ(session.end(), 1);
    EXPECT_EQ(read_text(errors), broken);
  }
  // tail notices at the next line it follows.
  {
    Child tail({"tail", log.path(), "--include", "keep"}, errors);
    ASSERT_TRUE(test_support::sync_with_follower(
        log,
        [&](const std::string& marker, std::chrono::milliseconds patience) {
          return skip_to(tail, marker, patience);
        },
        500ms, kPatience));
    tail.close_output();
    log.append("keep going\n");
    EXPECT_EQ(tail.end(), 1);
    EXPECT_EQ(read_text(errors), broken);
  }
}

}  // namespace
}  // namespace quorvel::app
