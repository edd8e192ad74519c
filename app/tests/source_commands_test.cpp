// Compressed and UTF-16 logs through dispatch(): the same lines, views and exports as their
// plain text, file_source's facts and notes, the refusals to follow or grow a decoded copy,
// a stop while decompressing, and the wording of a decoding that could not finish.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "command_call.hpp"
#include "quorvel/app/app_state.hpp"
#include "quorvel/app/commands.hpp"
#include "quorvel/app/texts.hpp"
#include "test_files.hpp"
#include "work_pause.hpp"

namespace quorvel::app {
namespace {

using test_support::TempFile;

// Builds `count` lines whose stamps start at 10:00:00Z and step one second per line. Every line
// whose index divides by 3 is ERROR and the rest INFO, so 30000 lines give 10000 ERROR lines.
// Index 3661, for example, stamps 11:01:01 and, with remainder 1, reads INFO.
std::string stamped_lines(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    char line[96];
    std::snprintf(line, sizeof line, "2024-01-05T%02d:%02d:%02dZ %s line %d\n", 10 + i / 3600,
                  i / 60 % 60, i % 60, i % 3 ? "INFO" : "ERROR", i);
    text += line;
  }
  return text;
}

// A plain-text, case-sensitive rule that keeps the lines containing `pattern`.
Json rule(const char* pattern) {
  return {{"pattern", pattern}, {"exclude", false}, {"regex", false}, {"ignore_case", false}};
}

// A plain log beside its compressed forms, and a cache folder of its own.
struct Fixture {
  std::string text = stamped_lines(30000);
  TempFile plain{text, "app.log"};
  std::string cache = plain.dir() + "/cache";
  AppState state;

  // Points XDG_CACHE_HOME at this fixture's own folder, so whatever the app writes under its cache
  // can be inspected by cache_empty and stays apart from other tests.
  Fixture() {
    std::filesystem::create_directory(cache);
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  }
  ~Fixture() { unsetenv("XDG_CACHE_HOME"); }

  // Pipes the plain log through a shell command such as a compressor into `name` beside it. A
  // nonzero exit fails the test, but the path is still returned.
  std::string made(const std::string& command, const char* name) const {
    const std::string path = plain.dir() + "/" + name;
    const std::string line = command + " < '" + plain.path() + "' > '" + path + "'";
    EXPECT_EQ(std::system(line.c_str()), 0) << line;
    return path;
  }
  // Every line, the lines one rule keeps, and the export of that view.
  Json seen(const std::string& path) {
    Json out = Json::object();
    out["meta"] = call(state, "open_file", {{"path", path}});
    out["lines"] = call(state, "fetch_lines", {{"start", 0}, {"count", 100000}});
    out["view"] = call(state, "apply_view", {{"rules", {rule("ERROR")}}})["ok"]["lines"];
    out["view_lines"] = call(state, "fetch_lines", {{"start", 0}, {"count", 100000}});
    const std::string target = plain.dir() + "/export.log";
    out["exported"] = call(state, "export_view", {{"out", target}});
    out["export_bytes"] = read_all(target);
    return out;
  }
  bool cache_empty() const { return std::filesystem::is_empty(cache + "/quorvel"); }
};

// Each compressed form must give every reply the plain file gives. The only exceptions are the
// path, which must be the one given, and index_ms, which varies from run to run.
TEST(CompressedLog, ShowsFiltersAndExportsAsItsPlainText) {
  Fixture f;
  Json expected = f.seen(f.plain.path());
  // Every tool writes to the same name, one without a compression suffix, so the format can only
  // be found from the file's content.
  for (const char* tool : {"gzip -c", "zstd -q -c", "xz -c -T1", "bzip2 -c"}) {
    SCOPED_TRACE(tool);
    const std::string path = f.made(tool, "app.log.2");
    Json seen = f.seen(path);
    // FileMeta keeps its keys: the path as given, the size of the text.
    EXPECT_EQ(seen["meta"]["ok"]["path"], path);
    seen["meta"]["ok"].erase("path");
    seen["meta"]["ok"].erase("index_ms");
    Json want = expected;
    want["meta"]["ok"].erase("path");
    want["meta"]["ok"].erase("index_ms");
    EXPECT_EQ(seen, want);
    // Decompressing leaves nothing behind in the cache folder.
    EXPECT_TRUE(f.cache_empty());
  }
}

TEST(FileSource, TellsWhatTheTextWasDecodedFrom) {
  Fixture f;
  EXPECT_EQ(call(f.state, "file_source"), Json({{"error", "no file open"}}));
  const Json plain = {{"compression", nullptr}, {"compressed_mb", nullptr},
                      {"encoding", "UTF-8"},    {"damaged_after_mb", nullptr},
                      {"note", nullptr},        {"tail_refusal", nullptr}};
  call(f.state, "open_file", {{"path", f.plain.path()}});
  EXPECT_EQ(call(f.state, "file_source"), Json({{"ok", plain}}));

  const std::string gz = f.made("gzip -c", "app.gz");
  call(f.state, "open_file", {{"path", gz}});
  Json source = call(f.state, "file_source")["ok"];
  EXPECT_EQ(source["compression"], "gzip");
  // compressed_mb is the compressed file's own size in units of 1048576 bytes, not the size of the
  // text.
  EXPECT_DOUBLE_EQ(source["compressed_mb"].get<double>(),
                   static_cast<double>(std::filesystem::file_size(gz)) / 1048576.0);
  EXPECT_EQ(source["encoding"], "UTF-8");
  EXPECT_EQ(source["damaged_after_mb"], nullptr);
  EXPECT_EQ(source["note"], nullptr);

  // Cut short: the whole lines before the cut, and a note saying so.
  std::filesystem::resize_file(gz, std::filesystem::file_size(gz) / 2);
  const Json meta = call(f.state, "open_file", {{"path", gz}})["ok"];
  source = call(f.state, "file_source")["ok"];
  const double kept_mb = meta["size_mb"].get<double>();
  EXPECT_DOUBLE_EQ(source["damaged_after_mb"].get<double>(), kept_mb);
  char note[96];
  std::snprintf(note, sizeof note, "damaged after %.1f MB: showing what came before", kept_mb);
  EXPECT_EQ(source["note"], note);

  // A file that starts like a gzip stream but holds plain text falls back to being opened as it
  // is: compression stays null and the note says why.
  TempFile fake(std::string("\x1f\x8b", 2) + "not really gzip\n", "fake.gz");
  call(f.state, "open_file", {{"path", fake.path()}});
  source = call(f.state, "file_source")["ok"];
  EXPECT_EQ(source["compression"], nullptr);
  EXPECT_EQ(source["note"], "not a valid gzip stream: opened as it is");
}

TEST(DecodedLog, CanBeNeitherFollowedNorGrown) {
  Fixture f;
  // The two leading bytes followed by each ASCII byte paired with a zero byte make the UTF-16LE
  // text that file_source reports below.
  std::string utf16 = "\xFF\xFE";
  for (char c : f.text.substr(0, 2000)) utf16 += std::string{c, '\0'};
  TempFile wide(utf16, "wide.log");
  const struct {
    std::string path;
    const char* tail;
    const char* refresh;
  } cases[] = {
      {f.made("zstd -q -c", "app.zst"), "cannot follow a compressed log",
       "a compressed log cannot take in appended lines: reload it"},
      {wide.path(), "cannot follow a UTF-16 log",
       "a UTF-16 log cannot take in appended lines: reload it"},
  };
  // Both logs are opened in turn on one state. For each, tail_start and refresh refuse with their
  // own wording, and file_source announces the tail refusal before any tail is tried.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_TRUE(call(f.state, "open_file", {{"path", c.path}}).contains("ok"));
    EXPECT_EQ(call(f.state, "tail_start", {{"rules", Json::array()}}), Json({{"error", c.tail}}));
    EXPECT_EQ(call(f.state, "refresh"), Json({{"error", c.refresh}}));
    // Told beforehand, so that the page offers no tail it would refuse.
    EXPECT_EQ(call(f.state, "file_source")["ok"]["tail_refusal"], c.tail);
  }
  const Json source = call(f.state, "file_source")["ok"];
  EXPECT_EQ(source["encoding"], "UTF-16LE");
  // The substring runs from just after the first LF up to the second one, which is the second line
  // alone.
  EXPECT_EQ(call(f.state, "fetch_lines", {{"start", 1}, {"count", 1}})["ok"][0],
            f.text.substr(f.text.find('\n') + 1,
                          f.text.find('\n', f.text.find('\n') + 1) - f.text.find('\n') - 1));
}

// Regression: a decoded or merged log without rules was refused as "just a copy", though its
// text exists nowhere else. Its export is that text, byte for byte; a plain file is refused.
TEST(DecodedLog, ExportsItsWholeTextWithoutRules) {
  Fixture f;
  const auto wide = [](const std::string& text) {
    std::string bytes = "\xFF\xFE";
    for (char c : text) bytes += std::string{c, '\0'};
    return bytes;
  };
  // The CRLF endings must come back in the export exactly as written, not turned into LF.
  const std::string crlf = "2024-01-05T10:00:00Z INFO a\r\n2024-01-05T10:00:01Z WARN b\r\n";
  // The export must not add a final LF that the text never had.
  const std::string no_last_lf = "2024-01-05T10:00:00Z INFO a\n2024-01-05T10:00:01Z no lf";
  TempFile wide_crlf(wide(crlf), "crlf-16.log");
  TempFile short_plain(no_last_lf, "short.log");
  const std::string short_zst = short_plain.path() + ".zst";
  // zstd writes short.log.zst beside its source; -f lets it overwrite one from an earlier run.
  ASSERT_EQ(std::system(("zstd -q -f '" + short_plain.path() + "'").c_str()), 0);
  // Merged by timestamp: the two lines stamped 10:00:02 keep a's before b's, as in the expected
  // text.
  TempFile a("2024-01-05T10:00:00Z a zero\n2024-01-05T10:00:02Z a two\n", "a.log");
  TempFile b("2024-01-05T10:00:01Z b one\n2024-01-05T10:00:02Z b two\n", "b.log");
  const std::string target = f.plain.dir() + "/whole.log";
  const struct {
    const char* what;
    std::vector<std::string> paths;
    std::string text;  // what the export holds
  } cases[] = {
      {"gzip", {f.made("gzip -c", "app.gz")}, f.text},
      {"zstd, last line without LF", {short_zst}, no_last_lf},
      {"UTF-16 with CRLF", {wide_crlf.path()}, crlf},
      {"merged",
       {a.path(), b.path()},
       "2024-01-05T10:00:00Z a zero\n2024-01-05T10:00:01Z b one\n"
       "2024-01-05T10:00:02Z a two\n2024-01-05T10:00:02Z b two\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string>& paths = c.paths;
    const std::string& text = c.text;
    const Json opened = paths.size() == 1 ? call(f.state, "open_file", {{"path", paths[0]}})
                                          : call(f.state, "open_files", {{"paths", paths}});
    ASSERT_TRUE(opened.contains("ok")) << opened;
    // A whole export answers with the number of lines written, which matches total_lines from the
    // open.
    EXPECT_EQ(call(f.state, "export_view", {{"out", target}}),
              Json({{"ok", opened["ok"]["total_lines"]}}));
    // Compared with == so that a mismatch prints a short message rather than the whole text.
    EXPECT_TRUE(read_all(target) == text) << "not the decoded text";
    // With rules cleared by an empty apply, the same.
    ASSERT_TRUE(call(f.state, "apply_view", {{"rules", Json::array()}}).contains("ok"));
    EXPECT_EQ(call(f.state, "export_view", {{"out", target}}),
              Json({{"ok", opened["ok"]["total_lines"]}}));
    EXPECT_TRUE(read_all(target) == text) << "not the decoded text";
  }
  // The plain file, with no rules, is refused with kWholeFileExport instead of being copied.
  ASSERT_TRUE(call(f.state, "open_file", {{"path", f.plain.path()}}).contains("ok"));
  EXPECT_EQ(call(f.state, "export_view", {{"out", target}}), Json({{"error", kWholeFileExport}}));
}

// A whole decoded log's export reports progress and can be stopped like any other: the
// target is left as it was.
TEST(DecodedLog, AStopLeavesTheWholeExportsTargetAsItWas) {
  Fixture f;
  ASSERT_TRUE(call(f.state, "open_file", {{"path", f.made("gzip -c", "app.gz")}}).contains("ok"));
  const std::string target = f.plain.dir() + "/whole.log";
  { std::ofstream(target) << "before\n"; }
  Json reply;
  {
    // The export runs on its own thread. Once the gate reports that the work is held, stop is sent
    // from here. The gate is then opened so the held work can find the stop and answer.
    test_support::WorkGate gate;
    std::thread running([&] { reply = call(f.state, "export_view", {{"out", target}}); });
    EXPECT_TRUE(gate.wait_held(std::chrono::seconds(20)));
    EXPECT_EQ(call(f.state, "stop"), Json({{"ok", nullptr}}));
    gate.open();
    running.join();
  }
  EXPECT_EQ(reply, Json({{"error", "stopped"}}));
  EXPECT_EQ(read_all(target), "before\n");
}

// Regression guard: a stop while decompressing must keep the previous file open and leave
// no temporary file behind.
TEST(CompressedLog, AStopWhileDecompressingKeepsThePreviousFile) {
  Fixture f;
  ASSERT_TRUE(call(f.state, "open_file", {{"path", f.plain.path()}}).contains("ok"));
  const Json before = call(f.state, "fetch_lines", {{"start", 0}, {"count", 10}});
  // A fresh compressed copy is opened while the plain file stays open and shown.
  const std::string gz = f.made("gzip -1 -c", "app.gz");
  Json reply;
  {
    test_support::WorkGate gate;
    std::thread running([&] { reply = call(f.state, "open_file", {{"path", gz}}); });
    EXPECT_TRUE(gate.wait_held(std::chrono::seconds(20)));
    EXPECT_EQ(call(f.state, "stop"), Json({{"ok", nullptr}}));
    gate.open();
    running.join();
  }
  EXPECT_EQ(reply, Json({{"error", "stopped"}}));
  // The stopped open keeps the previous file: the same first lines, no compression, and nothing
  // left in the cache.
  EXPECT_EQ(call(f.state, "fetch_lines", {{"start", 0}, {"count", 10}}), before);
  EXPECT_EQ(call(f.state, "file_source")["ok"]["compression"], nullptr);
  EXPECT_TRUE(f.cache_empty());
}

TEST(DecodeErrorText, NamesTheSizesAndTheFolders) {
  // The sizes are in bytes: 850 << 20 is 850 × 1048576. The text shows that as 850.0 MB, so MB
  // here means 1048576 bytes.
  DecodeError error{DecodeError::Kind::NoSpace,
                    28,
                    850ull << 20,
                    {{"/home/u/.cache/quorvel", 600ull << 20}, {"/tmp", 300ull << 20}}};
  error.reserve = 512ull << 20;
  error.compressed = true;
  EXPECT_EQ(decode_error_text(error),
            "not enough free space to decompress: 850.0 MB written so far, and only 600.0 MB "
            "free in /home/u/.cache/quorvel and 300.0 MB free in /tmp, of which 512.0 MB stay "
            "free");
  // The Empty kind yields its own fixed sentence, whatever sizes and folders the error still
  // carries.
  error.kind = DecodeError::Kind::Empty;
  EXPECT_EQ(decode_error_text(error), "the decompressed log is empty");
}

}  // namespace
}  // namespace quorvel::app
