// The shell's toolkit-free rules: reading page calls and dialog requests, where a
// navigation may go, the event queue's batching across threads, and the embedded page.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "quorvel/app/arguments.hpp"
#include "quorvel/app/json_text.hpp"
#include "quorvel/shell/assets.hpp"
#include "quorvel/shell/channel.hpp"
#include "quorvel/shell/event_batch.hpp"
#include "quorvel/shell/worker_pool.hpp"

namespace quorvel::shell {
namespace {

// Each row gives a text and, when it should be read, the call's name and its args as to_json_line
// writes them back. Absent or null args both come back as an empty object. A non-object args such
// as [1] is still read here. A non-string or missing name, an unknown extra key, a top-level array
// or number, empty or cut-off text, and a repeated key all give a refusal text.
TEST(PageCall, ReadsTheCallShapeAndRefusesEveryOther) {
  struct Row {
    const char* text;
    const char* name;  // nullptr: refused
    const char* args;  // the args as JSON, when read
  };
  const Row rows[] = {
      {R"({"name":"fetch_lines","args":{"start":0,"count":2}})", "fetch_lines",
       R"({"start":0,"count":2})"},
      {R"({"name":"tail_stop_cmd"})", "tail_stop_cmd", "{}"},
      {R"({"name":"tail_stop_cmd","args":null})", "tail_stop_cmd", "{}"},
      {R"({"name":"open_file","args":[1]})", "open_file", "[1]"},  // the dispatcher refuses
      {R"({"name":7})", nullptr, nullptr},
      {R"({"args":{}})", nullptr, nullptr},
      {R"({"name":"x","args":{},"extra":1})", nullptr, nullptr},
      {R"(["open_file",{}])", nullptr, nullptr},
      {"42", nullptr, nullptr},
      {"", nullptr, nullptr},
      {"{\"name\":\"x\"", nullptr, nullptr},
      {R"({"name":"a","name":"b"})", nullptr, nullptr},  // a repeated key is not a call
  };
  for (const auto& row : rows) {
    // SCOPED_TRACE adds the row's text to any failure message, so a failure inside the loop can be
    // traced to its row.
    SCOPED_TRACE(row.text);
    const auto read = read_page_call(row.text);
    if (row.name == nullptr) {
      ASSERT_TRUE(std::holds_alternative<std::string>(read));
      // rfind with position 0 only matches at the start, so this checks that the refusal begins
      // with "malformed call" and leaves the rest of its wording free.
      EXPECT_EQ(std::get<std::string>(read).rfind("malformed call", 0), 0u);
      continue;
    }
    // The message after << is only evaluated when the assertion fails, so std::get<std::string>
    // runs only when read holds the refusal text, and it shows why the row was refused.
    ASSERT_TRUE(std::holds_alternative<PageCall>(read)) << std::get<std::string>(read);
    EXPECT_EQ(std::get<PageCall>(read).name, row.name);
    EXPECT_EQ(app::to_json_line(std::get<PageCall>(read).args), row.args);
  }
}

// Regression: a call nested 100,000 deep overflowed the stack of whatever copied or wrote
// it. The channel refuses nesting past 128 levels as the session does.
TEST(PageCall, RefusesArraysAndObjectsNestedPastTheLimit) {
  // Builds depth opening brackets, a 1, and depth closing brackets; nested(2) gives "[[1]]".
  auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + "1" + std::string(depth, ']');
  };
  const std::string refusal = "invalid request: arrays and objects nested more than 128 deep";
  struct Row {
    std::string text;
    bool read;
  };
  // The depth count includes the call object and the args object. With nested(126) the innermost 1
  // sits inside 1 + 1 + 126 = 128 containers and is read; nested(127) makes 129 and is refused.
  // The last two rows reach 100,000 levels, inside args and inside the name's value.
  const Row rows[] = {
      {R"({"name":"x","args":{"a":)" + nested(126) + "}}", true},
      {R"({"name":"x","args":{"a":)" + nested(127) + "}}", false},
      {R"({"name":"x","args":{"a":)" + nested(100'000) + "}}", false},
      {R"({"name":)" + nested(100'000) + "}", false},
  };
  for (const Row& row : rows) {
    // Only the first 60 bytes are traced, because the deepest rows are about 200,000 bytes long.
    SCOPED_TRACE(row.text.substr(0, 60));
    const auto read = read_page_call(row.text);
    if (row.read) {
      ASSERT_TRUE(std::holds_alternative<PageCall>(read)) << std::get<std::string>(read);
      // The args that are read must write back with exactly the nesting they were given.
      EXPECT_EQ(app::to_json_line(std::get<PageCall>(read).args), R"({"a":)" + nested(126) + "}");
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(read));
      EXPECT_EQ(std::get<std::string>(read), refusal);
    }
  }
}

// An open request turns each extension "log" into the pattern "*.log" and keeps "*" as it is. It
// gets the title "Open log", an empty default name, no overwrite confirmation, and the multiple
// flag it asked for.
TEST(DialogRequest, TranslatesFiltersAndRefusesWhatIsNotASuffix) {
  const auto open = read_dialog_request(
      "dialog:open", app::parse_json(R"({"filters":[{"name":"Logs","extensions":["log","jsonl"]},
                                                    {"name":"All files","extensions":["*"]}],
                                         "multiple":true})"));
  ASSERT_TRUE(std::holds_alternative<DialogRequest>(open));
  EXPECT_EQ(app::to_json_line(describe(std::get<DialogRequest>(open))),
            R"({"kind":"open","title":"Open log","filters":[{"name":"Logs","patterns":)"
            R"(["*.log","*.jsonl"]},{"name":"All files","patterns":["*"]}],"default_name":"",)"
            R"("confirm_overwrite":false,"multiple":true})");

  // A save request keeps its proposed name and has confirm_overwrite set, although the request
  // never asked for it.
  const auto save =
      read_dialog_request("dialog:save", app::parse_json(R"({"default_name":"slice.log",
                                         "filters":[{"name":"Log","extensions":["log","txt"]}]})"));
  ASSERT_TRUE(std::holds_alternative<DialogRequest>(save));
  EXPECT_EQ(std::get<DialogRequest>(save).default_name, "slice.log");
  EXPECT_TRUE(std::get<DialogRequest>(save).confirm_overwrite);

  // The refused pairs are: an extension with a path part or a wildcard other than a lone "*", an
  // empty extension list, an empty filter name, filters that are not an array, a name on an open
  // dialog, a name with a directory part, a non-string name, a non-boolean multiple, multiple on a
  // save, an array instead of an object, and an unknown dialog kind.
  const char* refused[][2] = {
      {"dialog:open", R"({"filters":[{"name":"x","extensions":["../*"]}]})"},
      {"dialog:open", R"({"filters":[{"name":"x","extensions":["l?g"]}]})"},
      {"dialog:open", R"({"filters":[{"name":"x","extensions":[]}]})"},
      {"dialog:open", R"({"filters":[{"name":"","extensions":["log"]}]})"},
      {"dialog:open", R"({"filters":"log"})"},
      {"dialog:open", R"({"default_name":"a.log"})"},  // open dialogs propose no name
      {"dialog:save", R"({"default_name":"../etc/passwd"})"},
      {"dialog:save", R"({"default_name":7})"},
      {"dialog:open", R"({"multiple":"yes"})"},
      {"dialog:save", R"({"multiple":true})"},  // one file is saved at a time
      {"dialog:save", R"([])"},
      {"dialog:print", R"({})"},
  };
  for (const auto& [name, args] : refused) {
    SCOPED_TRACE(std::string(name) + " " + args);
    // Only the kind of result is checked here (a refusal string), not its wording.
    EXPECT_TRUE(
        std::holds_alternative<std::string>(read_dialog_request(name, app::parse_json(args))));
  }
}

// read_call_args runs the reading lambda. It gives nullopt when the lambda succeeds, and otherwise
// the text naming the call and the shape passed to it. Keys other than text are ignored.
TEST(ShellCallArgs, ARefusalNamesTheCallAndTheShapeItTakes) {
  const std::string refused = "invalid arguments for `clipboard:write`: expected {text: string}";
  const struct {
    const char* args;
    std::optional<std::string> refusal;
  } cases[] = {
      {R"({"text":"copied"})", std::nullopt},
      {R"({"other":1,"text":"copied"})", std::nullopt},
      {R"({})", refused},
      {R"({"text":7})", refused},
      {R"(["text"])", refused},
      {R"(null)", refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const Json args = app::parse_json(c.args);
    std::string text;
    EXPECT_EQ(read_call_args("clipboard:write", "{text: string}",
                             [&] { text = app::string_arg(args, "text"); }),
              c.refusal);
    // On a refusal, string_arg threw before the assignment, so text stays empty.
    EXPECT_EQ(text, c.refusal ? "" : "copied");
  }
}

// Entries may be separated by CRLF or LF. A line starting with # is skipped. The scheme and the
// host localhost match in any letter case, and the short form file:/ is accepted. Percent escapes
// decode to raw bytes even when the bytes are not UTF-8. Other schemes, other hosts, relative
// file: URIs, an escaped NUL, a bad escape and an escape cut short each give no path.
TEST(DroppedPaths, OnlyLocalFilesWithTheirEscapesDecoded) {
  const struct {
    const char* uri_list;
    std::vector<std::string> paths;
  } rows[] = {
      {"file:///var/log/app.log\r\nfile:///tmp/b%20c.log\r\n",
       {"/var/log/app.log", "/tmp/b c.log"}},
      {"# a comment\nFILE://localhost/x%C3%A9.log\n", {"/x\xC3\xA9.log"}},
      {"file:/short/form.log", {"/short/form.log"}},
      {"file:///latin%E9.log", {"/latin\xE9.log"}},  // bytes that are not UTF-8 stay as they are
      {"http://example.org/a.log\nfile://otherhost/a.log\nfile:relative.log", {}},
      {"file:///a%00b.log\nfile:///bad%zz.log\nfile:///cut%2", {}},
      {"", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.uri_list);
    EXPECT_EQ(dropped_paths(row.uri_list), row.paths);
  }
}

TEST(Navigation, OnlyOurPageLoadsAndOnlyWebAddressesGoToTheSystem) {
  struct Row {
    const char* uri;
    bool new_window;
    bool modified;
    Navigation expected;
  };
  const Row rows[] = {
      {"quorvel://app/index.html", false, false, Navigation::Load},
      {"quorvel://app", false, false, Navigation::Load},
      {"quorvel://app/index.html", true, false, Navigation::Refuse},
      {"quorvel://app.evil/index.html", false, false, Navigation::Refuse},
      {"quorvel://app:81/index.html", false, false, Navigation::Refuse},
      {"quorvel://other/index.html", false, false, Navigation::Refuse},
      {"https://example.org/", false, false, Navigation::Refuse},
      {"https://example.org/", true, false, Navigation::OpenExternal},
      {"HTTP://example.org/", false, true, Navigation::OpenExternal},
      {"mailto:a@example.org", true, false, Navigation::OpenExternal},
      {"tel:+441234", false, true, Navigation::OpenExternal},
      {"file:///etc/passwd", true, true, Navigation::Refuse},
      {"javascript:alert(1)", true, false, Navigation::Refuse},
      {"about:blank", false, false, Navigation::Refuse},
      {"", true, true, Navigation::Refuse},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.uri);
    EXPECT_EQ(decide_navigation(row.uri, row.new_window, row.modified), row.expected);
  }
}

// Four threads push 2000 events each, and nothing is taken in between. push returns true only when
// it schedules a delivery, so exactly one of the 8000 pushes should return true.
TEST(EventBatch, KeepsOrderAcrossThreadsAndSchedulesOnceWhileBusy) {
  EventBatch batch;
  constexpr int kThreads = 4;
  constexpr int kEach = 2000;
  std::atomic<int> schedules{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Each event carries [thread, index], so the reader can check that each thread's events
        // arrive in the order they were pushed.
        if (batch.push("e", app::Json::array({t, i}))) ++schedules;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(schedules.load(), 1);  // nobody delivered yet: one scheduled delivery

  std::vector<int> next(kThreads, 0);
  int total = 0;
  for (;;) {
    const std::string text = batch.take(4096);  // small pieces: several deliveries
    ASSERT_FALSE(text.empty());
    // Each piece taken is a JSON array of [name, data] pairs.
    const auto pairs = app::parse_json(text);
    ASSERT_TRUE(pairs.is_array());
    for (const auto& pair : pairs) {
      ASSERT_EQ(pair[0], "e");
      const int t = pair[1][0].get<int>();
      EXPECT_EQ(pair[1][1].get<int>(), next[t]++);  // each thread's events in its order
      ++total;
    }
    // Taking continues while delivered() returns true and stops once it returns false. The total
    // then shows that no event was lost across the pieces.
    if (!batch.delivered()) break;
  }
  EXPECT_EQ(total, kThreads * kEach);
  // Once the queue has drained, the next push schedules a delivery again.
  EXPECT_TRUE(batch.push("e", 1));  // idle again: the next push schedules
}

TEST(EventBatch, EncodesOutsideTextAsDataAndRefusesAfterClose) {
  EventBatch batch;
  // The text mixes a closing script tag, a quote, a backslash, U+2028 and the invalid byte 0xFF.
  // The output must still parse as JSON and give back the same string, except that 0xFF becomes
  // U+FFFD (EF BF BD).
  const std::string hostile = "</script>\"\\\u2028\xff";
  batch.push("tail-line", hostile);
  const auto pairs = app::parse_json(batch.take(1 << 20));
  ASSERT_TRUE(pairs.is_array());
  EXPECT_EQ(pairs[0][1], "</script>\"\\\u2028\xEF\xBF\xBD");  // invalid byte replaced
  // After close, push and open both report false and take returns nothing.
  batch.close();
  EXPECT_FALSE(batch.push("tail-line", "late"));
  EXPECT_FALSE(batch.open());
  EXPECT_TRUE(batch.take(1 << 20).empty());
}

// Lookups need the leading slash and refuse a path that climbs with "..". Every asset must expand
// to exactly its recorded size. Its compressed form must stay under size + 64 bytes.
TEST(Assets, EveryPageFileExpandsToItsSizeAndIsFoundByItsPath) {
  ASSERT_NE(find_asset(page_assets(), "/index.html"), nullptr);
  ASSERT_NE(find_asset(page_assets(), "/styles.css"), nullptr);
  EXPECT_EQ(find_asset(page_assets(), "/../index.html"), nullptr);
  EXPECT_EQ(find_asset(page_assets(), "index.html"), nullptr);
  for (const auto& asset : page_assets()) {
    SCOPED_TRACE(std::string(asset.path));
    const auto body = expand(asset);
    ASSERT_TRUE(body.has_value());
    EXPECT_EQ(body->size(), asset.size);
    EXPECT_LT(asset.compressed.size(), asset.size + 64);
  }
  const auto index = expand(*find_asset(page_assets(), "/index.html"));
  EXPECT_NE(index->find("<title>Quorvel</title>"), std::string::npos);

  // A damaged stream is refused, not served as garbage.
  const Asset& good = *find_asset(page_assets(), "/index.html");
  // Keeps the first half of the compressed bytes but still claims the full size, so expand must
  // return nullopt.
  const Asset cut{good.path, good.content_type, good.compressed.first(good.compressed.size() / 2),
                  good.size};
  EXPECT_FALSE(expand(cut).has_value());
}

// The pool is destroyed at the closing brace while jobs may still be queued. A count of 500
// afterward shows that destruction ran every queued job rather than dropping any.
TEST(WorkerPool, RunsEveryJobAndFinishesTheQueueOnDestruction) {
  std::atomic<int> done{0};
  {
    WorkerPool pool(3);
    for (int i = 0; i < 500; ++i) pool.submit([&] { ++done; });
  }
  EXPECT_EQ(done.load(), 500);
}

}  // namespace
}  // namespace quorvel::shell
