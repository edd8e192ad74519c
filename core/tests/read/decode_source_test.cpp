// Opening compressed and UTF-16 logs: files made by the system's own gzip, zstd, xz and
// bzip2 must open as exactly their text, a damaged one as its whole lines before the damage,
// a false magic number as the file itself; and the decoding's temporary file, its room
// checks and its stop.
#include "quorvel/core/read/decode_source.hpp"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "decode_seams.hpp"
#include "test_files.hpp"
#include "work_pause.hpp"

namespace quorvel {
namespace {

using test_support::FreeSpace;
using test_support::ReadsOf;
using test_support::TempFile;

// Lines of varied length, more than one read and one decoder step long in all.
std::string sample_text(int lines) {
  std::string text;
  for (int i = 0; i < lines; ++i) {
    text += "2024-01-05T10:00:00Z line " + std::to_string(i) + " " +
            std::string(static_cast<std::size_t>(i * 7919 % 97), 'x') + "\n";
  }
  return text;
}

void run(const std::string& command) {
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

int open_descriptors() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

// A folder of its own for the temporary files, so that a test can see none is left.
struct Decoding {
  TempFile files{"", "plain.log"};
  std::string scratch = files.dir() + "/scratch";
  DecodeOptions options;

  Decoding() {
    std::filesystem::create_directory(scratch);
    options.folders = {scratch};
    options.reserve = 0;
  }
  std::string path(const char* name) const { return files.dir() + "/" + name; }
  // `text` written as plain.log and compressed with `tool` (a command reading stdin) to
  // `name`.
  std::string compressed(const std::string& text, const std::string& tool, const char* name) {
    files.write(text);
    run(tool + " < '" + files.path() + "' > '" + path(name) + "'");
    return path(name);
  }
  OpenSourceResult open(const std::string& path, const WorkControl& control = {}) const {
    return open_source(path, options, control);
  }
  bool scratch_empty() const { return std::filesystem::is_empty(scratch); }
};

std::string text_of(const OpenSourceResult& result) {
  const auto* opened = std::get_if<OpenedSource>(&result);
  if (!opened) return "<not opened>";
  return std::string(opened->map.bytes());
}

const SourceFacts& facts_of(const OpenSourceResult& result) {
  return std::get<OpenedSource>(result).facts;
}

struct Tool {
  const char* command;  // compresses stdin to stdout
  Compression compression;
};

const Tool kTools[] = {
    {"gzip -c", Compression::Gzip},
    {"zstd -q -c", Compression::Zstd},
    {"xz -c -T1", Compression::Xz},
    {"bzip2 -c", Compression::Bzip2},
};

TEST(DecodeSource, EachFormatOpensAsItsTextWhateverItsName) {
  const std::string text = sample_text(60000);  // about 4 MiB
  for (const Tool& tool : kTools) {
    SCOPED_TRACE(tool.command);
    Decoding d;
    // A name that says nothing: the first bytes decide.
    const std::string path = d.compressed(text, tool.command, "rotated.log.1");
    const int descriptors = open_descriptors();
    auto opened = d.open(path);
    EXPECT_EQ(text_of(opened), text);
    ASSERT_TRUE(std::holds_alternative<OpenedSource>(opened));
    const SourceFacts& facts = facts_of(opened);
    EXPECT_EQ(facts.compression, tool.compression);
    EXPECT_EQ(facts.compressed_size, std::filesystem::file_size(path));
    EXPECT_EQ(facts.encoding, TextEncoding::Utf8);
    EXPECT_FALSE(facts.damaged_after);
    EXPECT_EQ(facts.not_valid, Compression::None);
    // The text lives in a file without a name: nothing in the folder, one descriptor held.
    EXPECT_TRUE(d.scratch_empty());
    EXPECT_EQ(open_descriptors(), descriptors + 1);
  }
}

TEST(DecodeSource, StreamsOneAfterAnotherAreOneText) {
  const std::string first = sample_text(3000);
  const std::string second = "after the first stream\n" + sample_text(2000);
  for (const Tool& tool : kTools) {
    SCOPED_TRACE(tool.command);
    Decoding d;
    const std::string a = d.compressed(first, tool.command, "a");
    const std::string b = d.compressed(second, tool.command, "b");
    run("cat '" + a + "' '" + b + "' > '" + d.path("both") + "'");
    EXPECT_EQ(text_of(d.open(d.path("both"))), first + second);
    if (tool.compression == Compression::Gzip) {
      d.options.gzip = GzipEngine::Zlib;  // the other gzip engine, which the benchmark compares
      EXPECT_EQ(text_of(d.open(d.path("both"))), first + second);
    }
  }
}

// Regression guard: a read that ended inside the next member's magic number left its bytes
// behind, and everything after them was dropped without a word.
TEST(DecodeSource, AMemberBoundaryAnywhereInAReadDecodesAsTheFormatsOwnTool) {
  const std::string first = sample_text(300);
  const std::string second = "after the first member\n" + sample_text(3000);
  const struct {
    Tool tool;
    const char* own_tool;  // decompresses a file to stdout
    std::size_t magic;     // bytes of the magic number that opens a member
    GzipEngine gzip;
  } formats[] = {
      {kTools[0], "zcat", 3, GzipEngine::Isal},    {kTools[0], "zcat", 3, GzipEngine::Zlib},
      {kTools[1], "zstdcat", 4, GzipEngine::Isal}, {kTools[2], "xzcat", 6, GzipEngine::Isal},
      {kTools[3], "bzcat", 4, GzipEngine::Isal},
  };
  for (const auto& format : formats) {
    Decoding d;
    d.options.gzip = format.gzip;
    const std::string a = d.compressed(first, format.tool.command, "a");
    const std::string b = d.compressed(second, format.tool.command, "b");
    const std::string both = d.path("both");
    run("cat '" + a + "' '" + b + "' > '" + both + "'");
    run(std::string(format.own_tool) + " '" + both + "' > '" + d.path("own") + "'");
    const std::string own = test_support::read_all(d.path("own"));
    ASSERT_EQ(own, first + second);
    const auto boundary = static_cast<long>(std::filesystem::file_size(a));
    // From inside the first member's trailer to just past the whole magic number.
    for (long split = -12; split <= static_cast<long>(format.magic); ++split) {
      SCOPED_TRACE(std::string(format.tool.command) +
                   (format.gzip == GzipEngine::Zlib ? " zlib" : "") + ", a read ending " +
                   std::to_string(split) + " bytes after the boundary");
      ReadsOf reads(static_cast<std::size_t>(boundary + split));
      auto opened = d.open(both);
      const std::string text = text_of(opened);
      EXPECT_EQ(text.size(), own.size());
      EXPECT_TRUE(text == own);
      if (std::holds_alternative<OpenedSource>(opened)) {
        EXPECT_FALSE(facts_of(opened).damaged_after);
      }
    }
  }
}

// Regression guard: what followed the last member, when it was not another one, was
// dropped without a note. Zero bytes to the end are padding, as every format's tool takes
// them, and so are an xz stream's padding between streams (a multiple of four); anything
// else keeps the text before it with the note that it is damaged there.
TEST(DecodeSource, WhatFollowsTheLastMemberIsDecodedOrNoted) {
  const std::string a = sample_text(2000);
  const std::string b = "the second text\n" + sample_text(1000);
  Decoding d;
  const std::string gz = test_support::read_all(d.compressed(b, "gzip -c", "b.gz"));
  const std::string zst = test_support::read_all(d.compressed(b, "zstd -q -c", "b.zst"));
  const std::string xz_b = test_support::read_all(d.compressed(b, "xz -c -T1", "b.xz"));
  auto of = [&](const char* tool) { return test_support::read_all(d.compressed(a, tool, "a")); };
  const std::string gz_a = of("gzip -c");
  const std::string zst_a = of("zstd -q -c");
  const std::string xz_a = of("xz -c -T1");
  const std::string bz2_a = of("bzip2 -c");
  auto zeros = [](std::size_t n) { return std::string(n, '\0'); };
  // A skippable frame, as a parallel compressor puts before its frames.
  const std::string skippable = std::string("\x5e\x2a\x4d\x18\x04\x00\x00\x00", 8) + "meta";
  const struct {
    const char* name;
    std::string content;
    Compression compression;
    std::string text;
    bool noted;  // damaged_after says where the text stops
  } cases[] = {
      {"gzip then plain text", gz_a + b, Compression::Gzip, a, true},
      {"gzip then zstd", gz_a + zst, Compression::Gzip, a, true},
      {"gzip then a lone byte of a magic number", gz_a + "\x1f", Compression::Gzip, a, true},
      {"gzip then zeros, then gzip", gz_a + zeros(100) + gz, Compression::Gzip, a, true},
      {"gzip then zeros", gz_a + zeros(100), Compression::Gzip, a, false},
      {"zstd then gzip", zst_a + gz, Compression::Zstd, a, true},
      {"zstd then zeros", zst_a + zeros(100), Compression::Zstd, a, false},
      {"zstd after a skippable frame", skippable + zst_a, Compression::Zstd, a, false},
      {"zstd with a skippable frame between frames", zst_a + skippable + zst, Compression::Zstd,
       a + b, false},
      {"xz then gzip", xz_a + gz, Compression::Xz, a, true},
      {"xz, stream padding, xz", xz_a + zeros(8) + xz_b, Compression::Xz, a + b, false},
      {"xz, padding not a multiple of four, xz", xz_a + zeros(3) + xz_b, Compression::Xz, a, true},
      {"xz then stream padding", xz_a + zeros(12), Compression::Xz, a, false},
      {"bzip2 then gzip", bz2_a + gz, Compression::Bzip2, a, true},
      {"bzip2 then zeros", bz2_a + zeros(100), Compression::Bzip2, a, false},
  };
  for (const auto& c : cases) {
    const std::string path = d.path("file");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.content;
    // Reads of the usual size, and reads so short that padding and magic numbers straddle them.
    for (const std::size_t read_bytes : {std::size_t{0}, std::size_t{7}}) {
      SCOPED_TRACE(std::string(c.name) + (read_bytes ? ", in reads of 7 bytes" : ""));
      ReadsOf reads(read_bytes);
      auto opened = d.open(path);
      const std::string text = text_of(opened);
      EXPECT_EQ(text.size(), c.text.size());
      EXPECT_TRUE(text == c.text);
      ASSERT_TRUE(std::holds_alternative<OpenedSource>(opened));
      EXPECT_EQ(facts_of(opened).compression, c.compression);
      EXPECT_EQ(facts_of(opened).damaged_after,
                c.noted ? std::optional<ByteCount>(c.text.size()) : std::nullopt);
    }
  }
}

TEST(DecodeSource, AFileCutShortShowsItsWholeLinesBeforeTheCut) {
  const std::string text = sample_text(60000);
  for (const Tool& tool : kTools) {
    SCOPED_TRACE(tool.command);
    Decoding d;
    const std::string path = d.compressed(text, tool.command, "cut");
    std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
    auto opened = d.open(path);
    const std::string kept = text_of(opened);
    ASSERT_FALSE(kept.empty());
    EXPECT_LT(kept.size(), text.size());
    EXPECT_EQ(kept, text.substr(0, kept.size()));
    EXPECT_EQ(kept.back(), '\n');
    EXPECT_EQ(facts_of(opened).damaged_after, kept.size());
    EXPECT_TRUE(d.scratch_empty());
  }
}

// Regression guard: a corrupt deflate block decodes to wrong bytes before any check fails,
// so only the streams whose check held before the fault may be shown, never those bytes.
TEST(DecodeSource, ACorruptFileShowsOnlyTheStreamsCheckedBeforeTheDamage) {
  const std::string first = sample_text(30000);
  const std::string second = sample_text(60000);
  for (const Tool& tool : kTools) {
    SCOPED_TRACE(tool.command);
    Decoding d;
    const std::string good = d.compressed(first, tool.command, "good");
    std::string bad = test_support::read_all(d.compressed(second, tool.command, "bad"));
    for (std::size_t i = bad.size() / 2; i < bad.size() / 2 + 64; ++i) bad[i] = '\xA5';
    const std::string path = d.path("corrupt");
    std::ofstream(path, std::ios::binary) << test_support::read_all(good) << bad;
    auto opened = d.open(path);
    EXPECT_EQ(text_of(opened), first);
    ASSERT_TRUE(std::holds_alternative<OpenedSource>(opened));
    EXPECT_EQ(facts_of(opened).damaged_after, first.size());
    EXPECT_TRUE(d.scratch_empty());

    // With nothing checked before the fault, the file is shown as it is, with its note.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bad;
    opened = d.open(path);
    EXPECT_EQ(text_of(opened), bad);
    ASSERT_TRUE(std::holds_alternative<OpenedSource>(opened));
    EXPECT_EQ(facts_of(opened).not_valid, tool.compression);
  }
}

TEST(DecodeSource, AnEmptyStreamIsAnEmptyText) {
  for (const Tool& tool : kTools) {
    SCOPED_TRACE(tool.command);
    Decoding d;
    auto opened = d.open(d.compressed("", tool.command, "empty"));
    ASSERT_TRUE(std::holds_alternative<DecodeError>(opened));
    EXPECT_EQ(std::get<DecodeError>(opened).kind, DecodeError::Kind::Empty);
    EXPECT_TRUE(std::get<DecodeError>(opened).compressed);
  }
}

TEST(DecodeSource, AFalseMagicNumberOpensTheFileAsItIs) {
  const struct {
    std::string content;
    Compression claimed;
  } cases[] = {
      {std::string("\x1f\x8b", 2) + "not gzip at all\nsecond line\n", Compression::Gzip},
      {std::string("\x28\xb5\x2f\xfd", 4) + "not zstd\n", Compression::Zstd},
      {std::string("\xfd"
                   "7zXZ\0",
                   6) +
           "not xz\n",
       Compression::Xz},
      {"BZh9 not bzip2\n", Compression::Bzip2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(compression_name(c.claimed));
    Decoding d;
    d.files.write(c.content);
    auto opened = d.open(d.files.path());
    EXPECT_EQ(text_of(opened), c.content);
    ASSERT_TRUE(std::holds_alternative<OpenedSource>(opened));
    EXPECT_EQ(facts_of(opened).not_valid, c.claimed);
    EXPECT_EQ(facts_of(opened).compression, Compression::None);
    EXPECT_TRUE(d.scratch_empty());
  }
}

TEST(DecodeSource, APlainFileIsMappedItself) {
  Decoding d;
  d.files.write("plain text\n");
  auto opened = d.open(d.files.path());
  EXPECT_EQ(text_of(opened), "plain text\n");
  EXPECT_FALSE(facts_of(opened).decoded());
  // The file itself, not a copy.
  struct stat st {};
  ASSERT_EQ(stat(d.files.path().c_str(), &st), 0);
  EXPECT_EQ(std::get<OpenedSource>(opened).map.identity().inode, st.st_ino);
}

constexpr ByteCount kMiB = 1024 * 1024;

// Numbers that do not repeat, so that their text compresses no better than a real log.
std::string varied_text(int lines) {
  std::string text;
  for (std::uint64_t i = 0, x = 1; i < static_cast<std::uint64_t>(lines); ++i) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    text += std::to_string(x) + "\n";
  }
  return text;
}

// A text that expands past what the disk has free is refused with the sizes once it has
// taken what it may, and nothing is left behind: the room kept free grows with the text
// (so it never takes more than half of what was free) up to the options' reserve.
TEST(DecodeSource, ADecompressionBombIsRefusedBeforeTheDiskFills) {
  Decoding d;
  run("yes 'the same line again and again' | head -c 268435456 | zstd -q -c > '" +
      d.path("bomb.zst") + "'");
  const struct {
    ByteCount free;
    ByteCount reserve;      // the options'
    ByteCount least, most;  // text written before the refusal
  } cases[] = {
      {128 * kMiB, DecodeOptions{}.reserve, 32 * kMiB, 64 * kMiB},
      {64 * kMiB, 8 * kMiB, 32 * kMiB, 56 * kMiB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.free / kMiB) + " MiB free, a reserve of " +
                 std::to_string(c.reserve / kMiB) + " MiB at most");
    FreeSpace space(c.free);
    d.options.reserve = c.reserve;
    auto opened = d.open(d.path("bomb.zst"));
    ASSERT_TRUE(std::holds_alternative<DecodeError>(opened));
    const DecodeError& error = std::get<DecodeError>(opened);
    EXPECT_EQ(error.kind, DecodeError::Kind::NoSpace);
    EXPECT_GE(error.written, c.least);
    EXPECT_LE(error.written, c.most);
    ASSERT_EQ(error.rooms.size(), 1u);
    EXPECT_EQ(error.rooms[0].folder, d.scratch);
    EXPECT_EQ(error.rooms[0].free, c.free);
    // The room that had to stay free when it was refused: at most the options' reserve.
    EXPECT_LE(error.reserve, c.reserve);
    EXPECT_GE(error.reserve, std::min(c.reserve, error.written));
    EXPECT_TRUE(error.compressed);
    EXPECT_TRUE(d.scratch_empty());
  }
}

// Regression guard: a fixed reserve of 512 MiB refused even a log of a few hundred KB
// unless 528 MB were free; the room kept free is scaled to what the text is expected to take.
TEST(DecodeSource, ASmallLogOpensOnANearlyFullDisk) {
  Decoding d;
  d.options.reserve = DecodeOptions{}.reserve;
  const std::string text = varied_text(60000);
  const std::string gz = d.compressed(text, "gzip -c", "small.gz");
  const std::string utf16le = d.path("small.utf16");
  run("iconv -f UTF-8 -t UTF-16 < '" + d.files.path() + "' > '" + utf16le + "'");
  for (const std::string& path : {gz, utf16le}) {
    SCOPED_TRACE(path);
    FreeSpace space(16 * kMiB);
    auto opened = d.open(path);
    EXPECT_TRUE(text_of(opened) == text);
  }
}

TEST(DecodeSource, TheFolderWithTheMostRoomTakesTheText) {
  Decoding d;
  d.options.folders = {d.path("missing/a/b"), d.scratch};
  EXPECT_EQ(text_of(d.open(d.compressed("one line\n", "gzip -c", "one.gz"))), "one line\n");
  d.options.folders = {d.path("missing/a/b")};
  auto opened = d.open(d.path("one.gz"));
  ASSERT_TRUE(std::holds_alternative<DecodeError>(opened));
  EXPECT_EQ(std::get<DecodeError>(opened).kind, DecodeError::Kind::NoFolder);
}

// A stop between two reads of the file ends the decoding with nothing kept: no file in
// the folder, no descriptor held.
TEST(DecodeSource, AStopPartWayLeavesNothingBehind) {
  Decoding d;
  const std::string path = d.compressed(varied_text(400000), "gzip -1 -c", "big.gz");
  ASSERT_GT(std::filesystem::file_size(path), 2u << 20);  // more than two reads
  const int descriptors = open_descriptors();
  std::atomic<bool> stop{false};
  std::atomic<ByteCount> done{0};
  test_support::OnEachPiece pieces([&](int piece) {
    if (piece == 1) stop = true;
  });
  auto opened = d.open(path, WorkControl(&stop, &done));
  EXPECT_TRUE(std::holds_alternative<Stopped>(opened));
  EXPECT_EQ(done.load(), 1u << 20);  // one read counted, then the stop
  EXPECT_TRUE(d.scratch_empty());
  EXPECT_EQ(open_descriptors(), descriptors);
}

TEST(DecodeSource, ProgressCountsTheFileBytesRead) {
  Decoding d;
  const std::string path = d.compressed(sample_text(100000), "zstd -q -c", "log.zst");
  std::atomic<ByteCount> done{0};
  auto opened = d.open(path, WorkControl(nullptr, &done));
  ASSERT_TRUE(std::holds_alternative<OpenedSource>(opened));
  EXPECT_EQ(done.load(), std::filesystem::file_size(path));
}

std::string utf16(const std::string& ascii, bool big_endian) {
  std::string out;
  for (char c : ascii) out += big_endian ? std::string{'\0', c} : std::string{c, '\0'};
  return out;
}

TEST(DecodeSource, Utf16OpensAsUtf8) {
  const std::string text = sample_text(20000);
  const std::string le = utf16(text, false);
  const std::string be = utf16(text, true);
  const struct {
    const char* name;
    std::string content;
    TextEncoding encoding;
    std::string expected;
  } cases[] = {
      {"LE with its mark", "\xFF\xFE" + le, TextEncoding::Utf16LE, text},
      {"BE with its mark", "\xFE\xFF" + be, TextEncoding::Utf16BE, text},
      {"LE without one", le, TextEncoding::Utf16LE, text},
      {"BE without one", be, TextEncoding::Utf16BE, text},
      {"an odd byte count", le + "x", TextEncoding::Utf16LE, text + "\xEF\xBF\xBD"},
      {"a lone surrogate", le + std::string("\x3D\xD8\x0A\x00", 4), TextEncoding::Utf16LE,
       text + "\xEF\xBF\xBD\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Decoding d;
    d.files.write(c.content);
    auto opened = d.open(d.files.path());
    EXPECT_EQ(text_of(opened), c.expected);
    ASSERT_TRUE(std::holds_alternative<OpenedSource>(opened));
    EXPECT_EQ(facts_of(opened).encoding, c.encoding);
    EXPECT_EQ(facts_of(opened).compression, Compression::None);
    EXPECT_TRUE(d.scratch_empty());
  }
}

// Regression guard: UTF-16 without a mark whose text is mostly Cyrillic or CJK was shown as
// its raw bytes.
TEST(DecodeSource, Utf16WithoutAMarkOpensAsUtf8WhateverItsScript) {
  std::string text;
  for (int i = 0; i < 3000; ++i) {
    text += std::to_string(i) +
            " \xD0\xA1\xD0\xBB\xD1\x83\xD0\xB6\xD0\xB1\xD0\xB0 "
            "\xE6\x9C\x8D\xE5\x8A\xA1\xE5\xB7\xB2\xE5\x90\xAF\xE5\x8A\xA8\n";
  }
  for (const auto& [tool, encoding] :
       {std::pair{"iconv -f UTF-8 -t UTF-16LE", TextEncoding::Utf16LE},
        std::pair{"iconv -f UTF-8 -t UTF-16BE", TextEncoding::Utf16BE}}) {
    SCOPED_TRACE(tool);
    Decoding d;
    auto opened = d.open(d.compressed(text, tool, "wide.log"));
    EXPECT_TRUE(text_of(opened) == text);
    ASSERT_TRUE(std::holds_alternative<OpenedSource>(opened));
    EXPECT_EQ(facts_of(opened).encoding, encoding);
  }
}

// Regression guard: a file whose first 4 KiB looked like UTF-16 ASCII was converted whole,
// garbling the UTF-8 after them; what lies past the head is looked at too.
TEST(DecodeSource, AFileThatOnlyBeginsLikeUtf16OpensAsItIs) {
  const std::string rest = sample_text(5000);
  for (const std::size_t wide : {std::size_t{4096}, std::size_t{200000}}) {
    SCOPED_TRACE(std::to_string(wide) + " bytes like UTF-16 first");
    Decoding d;
    std::string content;
    for (std::size_t i = 0; i < wide / 2; ++i) content += std::string("A\0", 2);
    content += rest;
    d.files.write(content);
    auto opened = d.open(d.files.path());
    EXPECT_TRUE(text_of(opened) == content);
    ASSERT_TRUE(std::holds_alternative<OpenedSource>(opened));
    EXPECT_FALSE(facts_of(opened).decoded());
  }
}

TEST(DecodeSource, CompressedUtf16IsDecompressedThenConverted) {
  const std::string text = sample_text(20000);
  Decoding d;
  auto opened = d.open(d.compressed("\xFE\xFF" + utf16(text, true), "gzip -c", "w.gz"));
  EXPECT_EQ(text_of(opened), text);
  ASSERT_TRUE(std::holds_alternative<OpenedSource>(opened));
  EXPECT_EQ(facts_of(opened).encoding, TextEncoding::Utf16BE);
  EXPECT_EQ(facts_of(opened).compression, Compression::Gzip);
}

}  // namespace
}  // namespace quorvel
