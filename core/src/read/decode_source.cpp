// open_source: the sniffing of a file's first bytes, the read-decode-write loop into a
// temporary file that never has a name, and the checks of free space that keep a small
// file expanding past the disk from filling it.
#include "quorvel/core/read/decode_source.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "quorvel/core/read/detail/decode_seams.hpp"
#include "read/file_reads.hpp"
#include "read/scratch_file.hpp"

namespace quorvel {
namespace {

constexpr std::size_t kReadBytes = 1024 * 1024;  // of the file, per read
std::atomic<std::size_t> g_read_bytes{0};        // a test's read size; 0: kReadBytes
constexpr std::size_t kStepBytes = 1024 * 1024;  // of text, per decoder step
// Text per byte of a compressed log, as logs commonly compress: what the room kept free for
// its text is reckoned from (scratch_file.hpp).
constexpr ByteCount kTypicalRatio = 10;

// The decoded bytes on their way to the scratch file: the first kEncodingHeadBytes are
// held until they tell the encoding, and UTF-16 is made UTF-8 on the way.
class TextOut {
 public:
  TextOut(Scratch& scratch, std::optional<TextEncoding> known) : scratch_(scratch) {
    if (known) choose(*known);
  }

  std::optional<DecodeError> put(Bytes bytes) {
    if (!encoding_) {
      const std::size_t take = std::min(bytes.size(), kEncodingHeadBytes - head_.size());
      head_.append(bytes.substr(0, take));
      bytes.remove_prefix(take);
      if (head_.size() < kEncodingHeadBytes) return std::nullopt;
      if (auto error = decide()) return error;
    }
    return pass(bytes);
  }

  // The text is complete (`whole`) or broke off: a cut unit is then dropped, not replaced.
  std::optional<DecodeError> finish(bool whole) {
    if (!encoding_) {
      if (auto error = decide()) return error;
    }
    if (utf16_ && whole) {
      out_.clear();
      utf16_->finish(out_);
      return scratch_.write(out_);
    }
    return std::nullopt;
  }

  TextEncoding encoding() const { return encoding_.value_or(TextEncoding::Utf8); }

 private:
  void choose(TextEncoding encoding) {
    encoding_ = encoding;
    if (encoding != TextEncoding::Utf8) utf16_.emplace(encoding);
  }
  std::optional<DecodeError> decide() {
    choose(sniff_encoding(head_));
    std::string head = std::move(head_);
    return pass(head);
  }
  std::optional<DecodeError> pass(Bytes bytes) {
    if (!utf16_) return scratch_.write(bytes);
    out_.clear();
    utf16_->feed(bytes, out_);
    return scratch_.write(out_);
  }

  Scratch& scratch_;
  std::optional<TextEncoding> encoding_;
  std::optional<Utf16ToUtf8> utf16_;
  std::string head_;  // held until the encoding is known
  std::string out_;   // UTF-8 of the last piece
};

enum class Outcome {
  Whole,
  CutShort,  // the file ended inside a stream: what decoded is the file's, unchecked
  Damaged,   // the decoder found bad data: only what its checks vouched for is kept
  Invalid,   // the stream broke before it gave any text
};

// Reads the file's first `size` bytes through `decoder` (none: the bytes are the text) into
// `text` and `scratch`; `checked` becomes the end of the whole lines vouched for by the
// last check that held.
std::variant<Outcome, DecodeError, Stopped> decode(int fd, ByteCount size, Decompressor* decoder,
                                                   TextOut& text, const Scratch& scratch,
                                                   ByteOffset& checked,
                                                   const WorkControl& control) {
  const std::size_t told = g_read_bytes.load(std::memory_order_relaxed);
  const std::size_t read_bytes = told != 0 ? told : kReadBytes;
  // A read goes after what the decoder left of the one before (the start of a magic number).
  const auto input = std::make_unique_for_overwrite<char[]>(Decompressor::kMostLeft + read_bytes);
  const auto output = std::make_unique_for_overwrite<char[]>(decoder ? kStepBytes : 0);
  ByteOffset read_to = 0;
  ByteCount made = 0;
  std::size_t left = 0;  // bytes of the last read the decoder left, at the buffer's start
  for (;;) {
    if (control.stopped()) return Stopped{};
    const auto length = static_cast<std::size_t>(std::min<ByteCount>(read_bytes, size - read_to));
    if (length > 0 && !read_fully(fd, input.get() + left, length, read_to)) {
      return DecodeError{DecodeError::Kind::Read, errno ? errno : EIO, 0, {}};
    }
    read_to += length;
    const bool last = read_to == size;
    Bytes in(input.get(), left + length);
    // This read's bytes count once it is used up, or the work ends inside it.
    auto count = [&control, length] { control.add(length); };
    if (!decoder) {
      if (auto error = text.put(in)) return *error;
      control.add(length);
      if (last) return Outcome::Whole;
      continue;
    }
    // Everything this read holds, then the next read.
    for (;;) {
      if (control.stopped()) return Stopped{};
      const auto step = decoder->run(in, output.get(), kStepBytes, last);
      in.remove_prefix(step.used);
      made += step.made;
      if (auto error = text.put(Bytes(output.get(), step.made))) return *error;
      if (step.checked) checked = scratch.lines_end();
      if (step.status == Decompressor::Status::Damaged) {
        count();
        return made == 0 ? Outcome::Invalid : Outcome::Damaged;
      }
      if (step.status == Decompressor::Status::End) {
        count();
        return Outcome::Whole;
      }
      if (step.used == 0 && step.made == 0) {
        if (!last) break;  // wants the next read
        // Nothing follows and the stream wants more: it was cut short.
        count();
        return made == 0 ? Outcome::Invalid : Outcome::CutShort;
      }
    }
    // What the decoder could not use yet is given again, before the next read's bytes.
    if (in.size() > Decompressor::kMostLeft) {
      count();  // a decoder that breaks its word: what it gave is all there is
      return made == 0 ? Outcome::Invalid : Outcome::Damaged;
    }
    left = in.size();
    std::memmove(input.get(), in.data(), left);
    count();
  }
}

// The encoding of a file that is not compressed. A head that reads as UTF-16 is weighed with
// stretches from the rest of the file, which must read so too: a file that only begins like
// UTF-16 is taken as it is, not garbled whole.
TextEncoding plain_encoding(int fd, ByteCount size, const std::string& head) {
  const TextEncoding encoding = sniff_encoding(head);
  if (encoding == TextEncoding::Utf8 || size <= head.size() + kEncodingSliceBytes) return encoding;
  constexpr int kSlices = 4;  // the last ends with the file
  std::string slices(kSlices * kEncodingSliceBytes, '\0');
  std::vector<Bytes> pieces{head};
  const ByteCount span = size - head.size() - kEncodingSliceBytes;
  for (int k = 0; k < kSlices; ++k) {
    // At even offsets, so that the units are where they are in the file.
    const ByteOffset at = (head.size() + span * static_cast<ByteCount>(k) / (kSlices - 1)) & ~1ull;
    char* slice = slices.data() + static_cast<std::size_t>(k) * kEncodingSliceBytes;
    if (!read_fully(fd, slice, kEncodingSliceBytes, at)) return TextEncoding::Utf8;
    pieces.emplace_back(slice, kEncodingSliceBytes);
  }
  return sniff_encoding(pieces);
}

std::string home_cache() {
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && xdg[0] == '/') return xdg;
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    return std::string(home) + "/.cache";
  }
  return {};
}

}  // namespace

DecodeOptions default_decode_options() {
  DecodeOptions options;
  if (std::string cache = home_cache(); !cache.empty())
    options.folders.push_back(cache + "/quorvel");
  const char* tmp = std::getenv("TMPDIR");
  options.folders.push_back(tmp && tmp[0] == '/' ? tmp : "/tmp");
  return options;
}

namespace {

OpenSourceResult open_decoded(const std::string& path, const DecodeOptions& options,
                              const WorkControl& control) {
  using Stage = OpenError::Stage;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return OpenError{Stage::Open, errno};
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
    // Its checks say what is wrong.
    auto mapped = FileMap::adopt(fd);
    if (auto* error = std::get_if<OpenError>(&mapped)) return *error;
    return OpenedSource{std::move(std::get<FileMap>(mapped)), {}};
  }
  const auto size = static_cast<ByteCount>(st.st_size);
  std::string head(static_cast<std::size_t>(std::min<ByteCount>(size, kEncodingHeadBytes)), '\0');
  if (!read_fully(fd, head.data(), head.size(), 0)) head.clear();

  SourceFacts facts;
  facts.compression = sniff_compression(head);
  if (facts.compression == Compression::None) facts.encoding = plain_encoding(fd, size, head);
  auto as_it_is = [&](const SourceFacts& shown) -> OpenSourceResult {
    auto mapped = FileMap::adopt(fd);
    if (auto* error = std::get_if<OpenError>(&mapped)) return *error;
    return OpenedSource{std::move(std::get<FileMap>(mapped)), shown};
  };
  if (!facts.decoded()) return as_it_is(facts);

  std::unique_ptr<Decompressor> decoder;
  if (facts.compression != Compression::None) {
    facts.compressed_size = size;
    decoder = make_decompressor(facts.compression, options.gzip);
    if (!decoder) {
      ::close(fd);
      DecodeError error{DecodeError::Kind::Read, ENOMEM, 0, {}};
      error.compressed = true;
      return error;
    }
  }
  const bool compressed = facts.compression != Compression::None;
  // What the text is expected to take: a UTF-16 log's about its own size (half of it for
  // ASCII, half as much again for CJK).
  const ByteCount expected = compressed ? std::min(size, ByteCount{1} << 56) * kTypicalRatio : size;
  auto created = Scratch::create(options, expected);
  auto failed = [&](DecodeError error) -> OpenSourceResult {
    ::close(fd);
    error.compressed = compressed;
    return error;
  };
  if (auto* error = std::get_if<DecodeError>(&created)) return failed(std::move(*error));
  Scratch& scratch = *std::get<std::unique_ptr<Scratch>>(created);
  std::optional<TextEncoding> known;
  if (!decoder) known = facts.encoding;
  TextOut text(scratch, known);
  ByteOffset checked = 0;
  auto outcome = decode(fd, size, decoder.get(), text, scratch, checked, control);
  if (auto* error = std::get_if<DecodeError>(&outcome)) return failed(std::move(*error));
  if (std::holds_alternative<Stopped>(outcome)) {
    ::close(fd);
    return Stopped{};
  }
  const Outcome how = std::get<Outcome>(outcome);
  if (how == Outcome::Invalid) {
    SourceFacts raw;
    raw.not_valid = facts.compression;
    return as_it_is(raw);
  }
  if (auto error = text.finish(how == Outcome::Whole)) return failed(std::move(*error));
  facts.encoding = text.encoding();
  if (how == Outcome::Damaged || how == Outcome::CutShort) {
    // Cut short, the text decoded is the file's own up to the cut; damaged, the bytes a
    // decoder gave before it found the fault may be wrong (a gzip member's check comes after
    // all of its text), so only the members, frames or streams whose check held are kept.
    const ByteOffset keep = how == Outcome::CutShort ? scratch.lines_end() : checked;
    if (!scratch.cut(keep)) {
      return failed(DecodeError{DecodeError::Kind::Write, errno, scratch.written(), {}});
    }
    facts.damaged_after = scratch.written();
    if (scratch.written() == 0) {
      SourceFacts raw;
      raw.not_valid = facts.compression;
      return as_it_is(raw);
    }
  }
  if (scratch.written() == 0) return failed(DecodeError{DecodeError::Kind::Empty, 0, 0, {}});
  ::close(fd);
  auto mapped = FileMap::adopt(scratch.release());
  if (auto* error = std::get_if<OpenError>(&mapped)) return *error;
  return OpenedSource{std::move(std::get<FileMap>(mapped)), facts};
}

}  // namespace

namespace detail {

void set_decode_read_bytes(std::size_t bytes) {
  g_read_bytes.store(bytes, std::memory_order_relaxed);
}

}  // namespace detail

OpenSourceResult open_source(const std::string& path, const DecodeOptions& options,
                             const WorkControl& control) {
  return open_decoded(path, options, control);
}

}  // namespace quorvel
