// The level a line states: the file's level field learnt from its lines, words in upper
// case, in brackets or after a level key, a JSON line's member, and the words and places
// that must not count.
#include "quorvel/core/view/line_level.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel {
namespace {

TEST(LineLevel, WithoutAFieldTheWordsOfTheLineDecide) {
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
      {"x DEBUG_MODE y", L::None},  // '_' joins words: not a level word of its own
      {"0x800 ERROR_INVALID_FUNCTION", L::None},
      {"x INF y", L::Info},
      {"x WRN y", L::Warning},
      {"x DBG y", L::Debug},
      {"x:DEBUG:y", L::Debug},
      // The first level word decides, one in brackets or after a key before others.
      {"2024-01-05 INFO retrying after ERROR", L::Info},
      {"2024-01-05 ERROR seen by [warn] handler", L::Warning},
      {"NOTE ERROR x level=debug", L::Debug},
      // A syslog priority opening the line: severity is its value modulo 8.
      {"<3>disk failed", L::Error},
      {"<12>Oct 11 22:14:15 host app: x", L::Warning},
      {"<192>x", L::None},  // past the greatest priority
      {"<>x", L::None},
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
      {"x E y", L::None},  // letters count only as a file's field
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

struct LabelledLine {
  std::string text;
  LineLevel level;
};

struct LayoutCase {
  const char* layout;
  std::vector<LabelledLine> lines;
};

// Real-looking lines of the layouts logs are written in, each with the level a reader of
// the file gives it; the field is learnt from the layout's own lines. Traps: level words in
// the message (ERROR_INVALID_FUNCTION, SYSTEM_INFO, "warning:", upper-case words), mixed
// case, letters, an empty field, lines outside the layout.
TEST(LineLevel, ReadsEachLayoutsFieldLearntFromItsLines) {
  using L = LineLevel;
  const std::vector<LayoutCase> layouts = {
      {"iso",
       {{"2024-01-05T10:00:00.123Z INFO  api: request ok", L::Info},
        {"2024-01-05T10:00:01.000Z ERROR api: failed to bind", L::Error},
        {"2024-01-05T10:00:02.000Z INFO  api: no errors, WARNING: cache cold", L::Info},
        {"2024-01-05T10:00:03.000Z WARN  db: slow query", L::Warning},
        {"2024-01-05T10:00:04.000Z DEBUG db: ERROR_CODE=0", L::Debug},
        {"2024-01-05T10:00:05.000Z INFO  WARN flag raised by ERROR handler", L::Info},
        {"2024-01-05T10:00:06.000Z api: ERROR counted, the level left empty", L::None},
        {"\tat com.example.Foo.bar(Foo.java:12)", L::None},
        {"====== api 1.2 ======", L::None}}},
      {"logcat threadtime",
       {{"12-14 10:00:00.123  1234  5678 E ActivityManager: ANR in com.example", L::Error},
        {"12-14 10:00:00.124  1234  5678 W ActivityManager: slow operation", L::Warning},
        {"12-14 10:00:00.125  1234  1234 F libc    : Fatal signal 11 (SIGSEGV)", L::Error},
        {"12-14 10:00:00.126   567   890 D PowerManager: SYSTEM_INFO updated", L::Debug},
        {"12-14 10:00:00.127  1234  5678 I Choreographer: ERROR skipped 30 frames", L::Info},
        {"12-14 10:00:00.128  1234  5678 V Tag: verbose", L::Debug},
        {"--------- beginning of main", L::None}}},
      {"logcat brief",
       {{"E/AndroidRuntime( 1234): FATAL EXCEPTION: main", L::Error},
        {"W/System.err( 1234): \tat com.example.Main", L::Warning},
        {"I/ActivityManager(  567): Start proc, ERROR none", L::Info},
        {"D/dalvikvm(  890): GC_CONCURRENT freed, SYSTEM_INFO", L::Debug},
        {"A/libc( 1234): assertion failed", L::Error}}},
      {"syslog with priority",
       {{"<34>Oct 11 22:14:15 mymachine su: 'su root' failed for lonvick", L::Error},
        {"<13>Oct 11 22:14:16 mymachine app: ERROR in the message of a notice", L::Info},
        {"<12>Oct 11 22:14:17 host app: low disk", L::Warning},
        {"<15>Oct 11 22:14:18 host app: state dump", L::Debug}}},
      {"RFC 5424",
       {{"<165>1 2003-10-11T22:14:15.003Z host.example.com evntslog - ID47 - event", L::Info},
        {"<11>1 2003-10-11T22:14:16.003Z host app 1 - - disk failed", L::Error},
        {"<164>1 2003-10-11T22:14:17.003Z host app 1 - - [error] in text", L::Warning}}},
      {"syslog",  // most messages start with a word that is no level: no field
       {{"Oct 11 22:14:15 host sshd[123]: Accepted publickey for root", L::None},
        {"Oct 11 22:14:15 host sshd[123]: pam_unix(sshd:session): session opened", L::None},
        {"Oct 11 22:14:15 host CRON[99]: (root) CMD (run-parts /etc/cron.hourly)", L::None},
        {"Oct 11 22:14:15 host systemd[1]: Started Session 5 of user root.", L::None},
        {"Oct 11 22:14:15 host kernel: [ 12.345678] usb 1-1: new device", L::None},
        {"Oct 11 22:14:15 host sshd[123]: Connection closed by 10.0.0.9", L::None},
        {"Oct 11 22:14:16 host sshd[123]: error: no errors in lower case", L::None},
        {"Oct 11 22:14:17 host app[7]: ERROR: upper case in the message", L::Error},
        {"Oct 11 22:14:18 host app[7]: retry level=warn", L::Warning}}},
      {"apache 2.2",
       {{"[Sun Dec 04 04:47:44 2005] [notice] workerEnv.init() ok", L::Info},
        {"[Sun Dec 04 04:47:44 2005] [error] mod_jk child workerEnv in error state 6", L::Error},
        {"[Sun Dec 04 04:51:08 2005] [notice] jk2_init() Found child, ERROR none", L::Info}}},
      {"apache 2.4, with a line as 2.2 writes it",
       {{"[Wed Oct 11 14:32:51.000001 2000] [warn] [client 1.2.3.4] File does not exist",
         L::Warning},
        {"[Wed Oct 11 14:32:52.123456 2000] [core:error] [pid 35708:tid 43] [client 1.2.3.4] "
         "AH00124: request exceeded the limit",
         L::Error},
        {"[Wed Oct 11 14:32:53.000001 2000] [ssl:warn] [pid 35708:tid 43] AH01909: no name",
         L::Warning},
        {"[Wed Oct 11 14:32:54.000001 2000] [mpm_event:notice] [pid 1:tid 2] AH00489: resuming",
         L::Info}}},
      {"nginx",
       {{"2024/01/05 10:00:00 [error] 1234#0: *5 open() failed (2: No such file)", L::Error},
        {"2024/01/05 10:00:01 [warn] 1234#0: *6 an upstream response is buffered", L::Warning},
        {"2024/01/05 10:00:02 [notice] 1234#0: signal process started, ERROR none", L::Info}}},
      {"log4j",
       {{"2024-01-05 10:00:00,123 [main] INFO  com.example.App - Started, no errors", L::Info},
        {"2024-01-05 10:00:01,000 [pool-1-thread-2] ERROR com.example.Db - lost", L::Error},
        {"2024-01-05 10:00:02,000 [http nio 1] WARN  c.e.Web - warning: slow", L::Warning},
        {"2024-01-05 10:00:03,000 [main] DEBUG c.e.Cache - ERROR_COUNT=0", L::Debug},
        {"2024-01-05 10:00:04,000 [main] TRACE c.e.Cache - enter", L::Debug},
        {"\tat com.example.Db.connect(Db.java:42)", L::None}}},
      {"python",
       {{"WARNING:root:disk almost full", L::Warning},
        {"INFO:werkzeug:GET / 200, no ERROR", L::Info},
        {"ERROR:app.db:query failed", L::Error},
        {"DEBUG:urllib3:Starting new HTTPS connection", L::Debug},
        {"CRITICAL:app:out of memory", L::Error},
        {"Traceback (most recent call last):", L::None}}},
      {"windows cbs",
       {{"2016-09-28 04:30:30, Info                  CBS    Loaded Servicing Stack v6.1", L::Info},
        {"2016-09-28 04:30:31, Info                  CBS    Failed to get session package "
         "state [HRESULT = 0x80070001 - ERROR_INVALID_FUNCTION]",
         L::Info},
        {"2016-09-28 04:30:31, Info                  CBS    Warning: Unrecognized attribute.",
         L::Info},
        {"2016-09-29 02:04:40, Error                 CBS    Failed to process single phase "
         "execution. [HRESULT = 0x80070001 - ERROR_INVALID_FUNCTION]",
         L::Error},
        {"2016-09-29 02:04:41, Warning               CBS    Unrecognized packageExtended",
         L::Warning},
        {"2016-09-28 04:30:31, Info                  CSI    00000001@2016/9/27:20:30:31.455 "
         "WcpInitialize (wcp.dll version 0.0.0.6) called ERROR",
         L::Info}}},
      {"klog",
       {{"E1214 10:00:00.123456    1234 controller.go:123] failed to sync: ERROR", L::Error},
        {"I1214 10:00:01.000000    1234 server.go:45] Serving, no errors, WARNING none", L::Info},
        {"W1214 10:00:02.000000    1234 reflector.go:9] watch ended", L::Warning},
        {"F1214 10:00:03.000000    1234 main.go:1] cannot start", L::Error}}},
      {"logfmt",
       {{"time=2024-01-05T10:00:00Z level=info msg=\"retrying after ERROR\"", L::Info},
        {"time=2024-01-05T10:00:01Z level=warning msg=x", L::Warning},
        {"time=2024-01-05T10:00:02Z level=\"error\" msg=x", L::Error},
        {"time=2024-01-05T10:00:03Z level= msg=\"ERROR left unread: the field is empty\"",
         L::None}}},
      {"json",
       {{R"({"time":"2024-01-05T10:00:00Z","level":"error","msg":"x"})", L::Error},
        {R"({"time":"2024-01-05T10:00:01Z","level":"Info","msg":"ERROR in text"})", L::Info},
        {R"({"time":"2024-01-05T10:00:02Z","msg":"no member, WARN word"})", L::Warning}}},
  };
  for (const LayoutCase& layout : layouts) {
    std::vector<Bytes> texts;
    for (const LabelledLine& line : layout.lines) texts.push_back(line.text);
    const LevelField field = learn_level_field(texts);
    for (const LabelledLine& line : layout.lines) {
      EXPECT_EQ(line_level(line.text, field), line.level) << layout.layout << ": " << line.text;
    }
  }
}

// The field is found where most lines hold a level, whatever else is on them; a file
// without one keeps reading words.
TEST(LineLevel, LearnsWhereTheFieldIs) {
  using K = LevelField::Kind;
  using P = LevelField::Part;
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    LevelField::Kind kind;
    int token;  // -1: not looked at
    LevelField::Part part;
  };
  std::vector<std::string> bannered(64, "*** build 1.2.3 of the service, see README ***");
  for (int i = 0; i < 30; ++i) {
    bannered.push_back("2024-01-05 10:00:00 " + std::string(i % 3 == 0 ? "Error" : "Info") +
                       " worker started");
  }
  const std::vector<Case> cases = {
      {"logcat threadtime",
       {"12-14 10:00:00.123  1234  5678 E A: x", "12-14 10:00:00.124  1234  5678 I B: y"},
       K::Token,
       4,
       P::Whole},
      {"logcat brief", {"E/A( 1): x", "I/B( 2): y"}, K::Token, 0, P::SlashLetter},
      {"klog",
       {"E1214 10:00:00.1 1 a.go:1] x", "I1214 10:00:00.2 1 a.go:2] y"},
       K::Token,
       0,
       P::KlogLetter},
      {"python", {"INFO:root:x", "ERROR:app:y"}, K::Token, 0, P::BeforeColon},
      {"apache 2.4",
       {"[Wed Oct 11 14:32:52 2000] [core:error] x", "[Wed Oct 11 2000] [a:info] y"},
       K::Token,
       1,
       P::AfterColon},
      {"priority",
       {"<34>Oct 11 22:14:15 a b: x", "<13>Oct 11 22:14:16 a b: y"},
       K::Token,
       0,
       P::Priority},
      {"logfmt",
       {"ts=1 level=info msg=x", "ts=2 a=b level=error msg=y", "ts=3 level=warn"},
       K::Key,
       -1,
       P::Whole},
      {"64 lines of banner first", bannered, K::Token, 2, P::Whole},
      {"no level field",
       {"Oct 11 22:14:15 host a: x", "Oct 11 22:14:16 host b: y"},
       K::None,
       -1,
       P::Whole},
      {"one line is no field", {"2024-01-05 Error x", "a", "b"}, K::None, -1, P::Whole},
      {"under a quarter of the lines",
       {"a ERROR", "b INFO", "c", "d", "e", "f", "g", "h", "i"},
       K::None,
       -1,
       P::Whole},
      {"json lines", {R"({"level":"info"})", R"({"level":"error"})"}, K::None, -1, P::Whole},
  };
  for (const Case& c : cases) {
    std::vector<Bytes> texts(c.lines.begin(), c.lines.end());
    const LevelField field = learn_level_field(texts);
    EXPECT_EQ(field.kind, c.kind) << c.what;
    if (c.token >= 0) {
      EXPECT_EQ(field.token, c.token) << c.what;
      EXPECT_EQ(field.part, c.part) << c.what;
    }
  }
}

// The field learnt decides over words of the message that a line without one is read by.
TEST(LineLevel, TheFieldWinsOverWordsOfTheMessage) {
  using L = LineLevel;
  const std::vector<std::string> file = {
      "2016-09-28 04:30:30, Info     CBS    Loaded Servicing Stack",
      "2016-09-28 04:30:31, Info     CBS    Failed: ERROR seen [warn]",
      "2016-09-28 04:30:32, Error    CBS    Failed",
      "2016-09-28 04:30:33,          CBS    ERROR in a line whose level is empty",
      "java.lang.IllegalStateException: ERROR state",
  };
  const std::vector<Bytes> texts(file.begin(), file.end());
  const LevelField field = learn_level_field(texts);
  ASSERT_EQ(field.kind, LevelField::Kind::Token);
  struct Case {
    Bytes line;
    LineLevel without_field;
    LineLevel with_field;
  };
  const Case cases[] = {
      {texts[0], L::None, L::Info},
      {texts[1], L::Warning, L::Info},
      {texts[2], L::None, L::Error},
      {texts[3], L::Error, L::None},   // a header of the layout with an empty field
      {texts[4], L::Error, L::Error},  // not a header of the layout: its words
  };
  for (const Case& c : cases) {
    EXPECT_EQ(line_level(c.line), c.without_field) << c.line;
    EXPECT_EQ(line_level(c.line, field), c.with_field) << c.line;
  }
}

// The sample of a file: its head and stretches spread through the rest, so that a file
// whose first lines hold no levels still has its field found.
TEST(LineLevel, LearnsFromASampleSpreadThroughTheFile) {
  std::string content;
  for (std::size_t i = 0; i < kLevelSampleHead; ++i)
    content += "starting up, step " + std::to_string(i) + "\n";
  for (int i = 0; i < 20000; ++i) {
    content += "12-14 10:00:00.123  1234  5678 " + std::string(i % 2 ? "W" : "I") + " Tag: x\n";
  }
  const LineIndex index = LineIndex::build(content);
  const LevelField field = learn_level_field(content, index);
  EXPECT_EQ(field.kind, LevelField::Kind::Token);
  EXPECT_EQ(field.token, 4);
  EXPECT_EQ(line_level("12-14 10:00:00.200  1234  5678 W Tag: y", field), LineLevel::Warning);
}

}  // namespace
}  // namespace quorvel
