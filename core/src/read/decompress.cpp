// The four decoders behind Decompressor, each over its format's own library, and the
// magic numbers that pick one. A decoder goes on across members, frames or streams laid
// one after another, and over the zero bytes that may pad them, as the command-line tools
// do; anything else after the last one is damage, never dropped without a word.
#include "quorvel/core/read/decompress.hpp"

#include <bzlib.h>
#include <isa-l/igzip_lib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>

namespace quorvel {
namespace {

using Step = Decompressor::Step;
using Status = Decompressor::Status;

const auto* as_bytes(Bytes in) {
  return reinterpret_cast<const unsigned char*>(in.data());
}

// Input handed to one library call: the C interfaces count in unsigned int.
unsigned int clamp_uint(std::size_t n) {
  return static_cast<unsigned int>(std::min<std::size_t>(n, UINT_MAX));
}

bool starts_gzip(Bytes in) {
  return in.size() >= 2 && static_cast<unsigned char>(in[0]) == 0x1f &&
         static_cast<unsigned char>(in[1]) == 0x8b;
}

// Zero bytes after a member, frame or stream: padding. Every format's tool takes zeros
// that run to the end of the file so (a tape block's, for one); xz also between streams, in
// fours, as its format allows.
enum class Padding { AtTheEnd, InFours };

std::size_t leading_zeros(Bytes in) {
  std::size_t n = 0;
  while (n < in.size() && in[n] == '\0') ++n;
  return n;
}

// Right after a member, frame or stream ended: the step to give back while zeros are
// skipped, at the text's end, or when what follows zeros is not what may follow them (never
// passed over in silence: the step says Damaged, so the text keeps what the checks vouched
// for and says where it stops); none when the next byte may begin the next member. `zeros`
// counts the padding since the member ended.
std::optional<Step> after_padding(Bytes in, bool last, Padding padding, std::uint64_t& zeros) {
  Step step;
  if (const std::size_t skip = leading_zeros(in); skip > 0) {
    zeros += skip;
    step.used = skip;
    return step;
  }
  const bool whole = padding == Padding::AtTheEnd ? zeros == 0 : zeros % 4 == 0;
  if (in.empty()) {
    if (last) step.status = padding == Padding::AtTheEnd || whole ? Status::End : Status::Damaged;
    return step;
  }
  if (!whole) {
    step.status = Status::Damaged;
    return step;
  }
  return std::nullopt;
}

// At the top of run() once a member ended: the step to give back now (padding skipped,
// waiting for the whole of the next member's magic number, the text's end, or bytes that
// begin no member: Damaged), or none when `restart` began the next member and the run goes
// on.
template <class Restart>
std::optional<Step> next_member(Bytes in, bool last, bool (*starts)(Bytes), std::size_t magic,
                                Padding padding, std::uint64_t& zeros, Restart restart) {
  if (auto step = after_padding(in, last, padding, zeros)) return step;
  Step step;
  if (in.size() < magic && !last) return step;  // the rest of the magic number comes next
  if (!starts(in)) {
    step.status = Status::Damaged;
    return step;
  }
  zeros = 0;
  if (restart()) return std::nullopt;
  step.status = Status::Damaged;
  return step;
}

class IsalGzip final : public Decompressor {
 public:
  IsalGzip() { start(); }

  Step run(Bytes in, char* out, std::size_t room, bool last) override {
    if (finished_) {
      auto now = next_member(in, last, starts_gzip, 2, Padding::AtTheEnd, zeros_,
                             [this] { return start(), true; });
      if (now) return *now;
    }
    Step step;
    state_.next_in = const_cast<std::uint8_t*>(as_bytes(in));
    state_.avail_in = clamp_uint(in.size());
    state_.next_out = reinterpret_cast<std::uint8_t*>(out);
    state_.avail_out = clamp_uint(room);
    const int rc = isal_inflate(&state_);
    step.used = clamp_uint(in.size()) - state_.avail_in;
    step.made = clamp_uint(room) - state_.avail_out;
    if (rc < 0 || rc == ISAL_NEED_DICT) {
      step.status = Status::Damaged;
    } else if (state_.block_state == ISAL_BLOCK_FINISH) {
      finished_ = true;
      step.checked = true;
      // The member's end with nothing after it is the text's end.
      if (step.used == in.size() && last) step.status = Status::End;
    }
    return step;
  }

 private:
  void start() {
    isal_inflate_init(&state_);
    state_.crc_flag = ISAL_GZIP;
    finished_ = false;
  }
  inflate_state state_{};
  bool finished_ = false;  // the member being read ended
  std::uint64_t zeros_ = 0;
};

class ZlibGzip final : public Decompressor {
 public:
  ZlibGzip() { ok_ = inflateInit2(&stream_, 16 + MAX_WBITS) == Z_OK; }
  ~ZlibGzip() override {
    if (ok_) inflateEnd(&stream_);
  }
  ZlibGzip(const ZlibGzip&) = delete;
  ZlibGzip& operator=(const ZlibGzip&) = delete;
  bool ok() const { return ok_; }

  Step run(Bytes in, char* out, std::size_t room, bool last) override {
    if (finished_) {
      auto now = next_member(in, last, starts_gzip, 2, Padding::AtTheEnd, zeros_,
                             [this] { return inflateReset(&stream_) == Z_OK; });
      if (now) return *now;
      finished_ = false;
    }
    Step step;
    stream_.next_in = const_cast<Bytef*>(as_bytes(in));
    stream_.avail_in = clamp_uint(in.size());
    stream_.next_out = reinterpret_cast<Bytef*>(out);
    stream_.avail_out = clamp_uint(room);
    const int rc = inflate(&stream_, Z_NO_FLUSH);
    step.used = clamp_uint(in.size()) - stream_.avail_in;
    step.made = clamp_uint(room) - stream_.avail_out;
    if (rc == Z_STREAM_END) {
      finished_ = true;
      step.checked = true;
      if (step.used == in.size() && last) step.status = Status::End;
    } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
      step.status = Status::Damaged;
    }
    return step;
  }

 private:
  z_stream stream_{};
  bool ok_ = false;
  bool finished_ = false;  // the member being read ended
  std::uint64_t zeros_ = 0;
};

// A zstd frame, or a skippable frame (magic 0x184D2A50 to 0x184D2A5F, little-endian) as a
// parallel compressor puts before its frames.
bool starts_zstd(Bytes in) {
  if (in.substr(0, 4) == std::string_view("\x28\xb5\x2f\xfd", 4)) return true;
  return in.size() >= 4 && (static_cast<unsigned char>(in[0]) & 0xF0) == 0x50 &&
         in.substr(1, 3) == std::string_view("\x2a\x4d\x18", 3);
}

class ZstdFrames final : public Decompressor {
 public:
  ZstdFrames() : context_(ZSTD_createDStream()) {}
  ~ZstdFrames() override { ZSTD_freeDStream(context_); }
  ZstdFrames(const ZstdFrames&) = delete;
  ZstdFrames& operator=(const ZstdFrames&) = delete;
  bool ok() const { return context_ != nullptr; }

  Step run(Bytes in, char* out, std::size_t room, bool last) override {
    // The library reads frames one after another itself, skippable ones too; zeros after
    // the last are padding, and once they begin, only padding may follow.
    if (frame_done_) {
      if (auto now = after_padding(in, last, Padding::AtTheEnd, zeros_)) return *now;
    }
    ZSTD_inBuffer input{in.data(), in.size(), 0};
    ZSTD_outBuffer output{out, room, 0};
    const std::size_t rc = ZSTD_decompressStream(context_, &output, &input);
    Step step{input.pos, output.pos, Status::More};
    if (ZSTD_isError(rc)) {
      step.status = Status::Damaged;
    } else {
      // 0: a frame ended and all of it was given out; another may begin after it.
      frame_done_ = rc == 0;
      step.checked = frame_done_ && step.made > 0;
      if (frame_done_ && input.pos == in.size() && last) step.status = Status::End;
    }
    return step;
  }

 private:
  ZSTD_DStream* context_;
  bool frame_done_ = true;
  std::uint64_t zeros_ = 0;
};

bool starts_xz(Bytes in) {
  return in.substr(0, 6) == std::string_view(
                                "\xfd"
                                "7zXZ\0",
                                6);
}

// One stream at a time (not LZMA_CONCATENATED), so that each stream's end, and its check,
// is seen.
class XzStreams final : public Decompressor {
 public:
  XzStreams() { ok_ = lzma_stream_decoder(&stream_, UINT64_MAX, 0) == LZMA_OK; }
  ~XzStreams() override { lzma_end(&stream_); }
  XzStreams(const XzStreams&) = delete;
  XzStreams& operator=(const XzStreams&) = delete;
  bool ok() const { return ok_; }

  Step run(Bytes in, char* out, std::size_t room, bool last) override {
    if (finished_) {
      auto now = next_member(in, last, starts_xz, 6, Padding::InFours, zeros_, [this] {
        return lzma_stream_decoder(&stream_, UINT64_MAX, 0) == LZMA_OK;
      });
      if (now) return *now;
      finished_ = false;
    }
    stream_.next_in = as_bytes(in);
    stream_.avail_in = in.size();
    stream_.next_out = reinterpret_cast<std::uint8_t*>(out);
    stream_.avail_out = room;
    const lzma_ret rc = lzma_code(&stream_, last ? LZMA_FINISH : LZMA_RUN);
    Step step{in.size() - stream_.avail_in, room - stream_.avail_out, Status::More};
    if (rc == LZMA_STREAM_END) {
      finished_ = true;
      step.checked = true;
      if (step.used == in.size() && last) step.status = Status::End;
    } else if (rc != LZMA_OK && rc != LZMA_BUF_ERROR) {
      step.status = Status::Damaged;
    }
    return step;
  }

 private:
  lzma_stream stream_ = LZMA_STREAM_INIT;
  bool ok_ = false;
  bool finished_ = false;  // the stream being read ended
  std::uint64_t zeros_ = 0;
};

bool starts_bzip2(Bytes in) {
  return in.size() >= 3 && in.substr(0, 3) == "BZh";
}

class Bzip2Streams final : public Decompressor {
 public:
  Bzip2Streams() { ok_ = BZ2_bzDecompressInit(&stream_, 0, 0) == BZ_OK; }
  ~Bzip2Streams() override {
    if (ok_) BZ2_bzDecompressEnd(&stream_);
  }
  Bzip2Streams(const Bzip2Streams&) = delete;
  Bzip2Streams& operator=(const Bzip2Streams&) = delete;
  bool ok() const { return ok_; }

  Step run(Bytes in, char* out, std::size_t room, bool last) override {
    if (finished_) {
      auto now = next_member(in, last, starts_bzip2, 3, Padding::AtTheEnd, zeros_, [this] {
        BZ2_bzDecompressEnd(&stream_);
        stream_ = bz_stream{};
        return ok_ = BZ2_bzDecompressInit(&stream_, 0, 0) == BZ_OK;
      });
      if (now) return *now;
      finished_ = false;
    }
    Step step;
    stream_.next_in = const_cast<char*>(in.data());
    stream_.avail_in = clamp_uint(in.size());
    stream_.next_out = out;
    stream_.avail_out = clamp_uint(room);
    const int rc = BZ2_bzDecompress(&stream_);
    step.used = clamp_uint(in.size()) - stream_.avail_in;
    step.made = clamp_uint(room) - stream_.avail_out;
    if (rc == BZ_STREAM_END) {
      finished_ = true;
      step.checked = true;
      if (step.used == in.size() && last) step.status = Status::End;
    } else if (rc != BZ_OK) {
      step.status = Status::Damaged;
    }
    return step;
  }

 private:
  bz_stream stream_{};
  bool ok_ = false;
  bool finished_ = false;  // the stream being read ended
  std::uint64_t zeros_ = 0;
};

template <class Decoder>
std::unique_ptr<Decompressor> started() {
  auto decoder = std::make_unique<Decoder>();
  if (!decoder->ok()) return nullptr;
  return decoder;
}

}  // namespace

Compression sniff_compression(Bytes head) {
  if (starts_gzip(head)) return Compression::Gzip;
  if (starts_zstd(head)) return Compression::Zstd;
  if (starts_xz(head)) return Compression::Xz;
  if (head.size() >= 4 && starts_bzip2(head) && head[3] >= '1' && head[3] <= '9') {
    return Compression::Bzip2;
  }
  return Compression::None;
}

const char* compression_name(Compression compression) {
  switch (compression) {
    case Compression::None:
      return "";
    case Compression::Gzip:
      return "gzip";
    case Compression::Zstd:
      return "zstd";
    case Compression::Xz:
      return "xz";
    case Compression::Bzip2:
      return "bzip2";
  }
  return "";
}

std::unique_ptr<Decompressor> make_decompressor(Compression compression, GzipEngine gzip) {
  switch (compression) {
    case Compression::None:
      return nullptr;
    case Compression::Gzip:
      if (gzip == GzipEngine::Isal) return std::make_unique<IsalGzip>();
      return started<ZlibGzip>();
    case Compression::Zstd:
      return started<ZstdFrames>();
    case Compression::Xz:
      return started<XzStreams>();
    case Compression::Bzip2:
      return started<Bzip2Streams>();
  }
  return nullptr;
}

}  // namespace quorvel
