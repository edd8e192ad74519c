// Building the sparse line index. Both builders record exactly the checkpoints of the
// one-pass definition (the offset after every 1024th line feed that is not the last
// byte); they differ only in how the bytes reach the counting kernels.
#include "quorvel/core/read/line_index.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>

#include "base/in_order.hpp"
#include "quorvel/core/match/byte_scan.hpp"
#include "read/file_reads.hpp"

namespace quorvel {

// Feeds consecutive pieces of the file, in order, and keeps the count and checkpoints.
class LineIndexBuilder {
 public:
  explicit LineIndexBuilder(ByteCount length) {
    index_.byte_len_ = length;
    if (length > 0) index_.checkpoints_.push_back(0);
  }

  // Continues `index` (not empty) over `length` bytes that begin with the ones it was built
  // over, from the end of those. Only line feeds matter here, so a last line it ended
  // without one needs no going back: counting goes on from its end, as from its start.
  LineIndexBuilder(const LineIndex& index, bool ended_with_newline, ByteCount length) {
    index_.byte_len_ = length;
    index_.checkpoints_ = index.checkpoints_;
    newlines_ = index.line_count_ - (ended_with_newline ? 0 : 1);
    next_checkpoint_line_ = index.checkpoints_.size() * kLinesPerBlock;
    if (next_checkpoint_line_ <= newlines_) {
      // The old last byte was the line feed that closes a block: no line began after it
      // then, so its checkpoint was left out; one begins there now when bytes follow.
      if (index.byte_len_ < length) index_.checkpoints_.push_back(index.byte_len_);
      next_checkpoint_line_ += kLinesPerBlock;
    }
  }

  // `piece` holds the file's bytes from `at`; `newlines` is how many line feeds it holds.
  void add(ByteOffset at, const char* piece, std::size_t size, std::size_t newlines) {
    while (newlines > 0 && newlines_ + newlines >= next_checkpoint_line_) {
      const auto need = static_cast<std::size_t>(next_checkpoint_line_ - newlines_);
      const char* after = byte_scan::after_nth_newline(piece, piece + size, need);
      const ByteOffset offset = at + static_cast<ByteOffset>(after - piece);
      if (offset < index_.byte_len_) index_.checkpoints_.push_back(offset);
      newlines_ += need;
      newlines -= need;
      size -= static_cast<std::size_t>(after - piece);
      at = offset;
      piece = after;
      next_checkpoint_line_ += kLinesPerBlock;
    }
    newlines_ += newlines;
  }

  LineIndex finish(bool ends_with_newline) {
    index_.line_count_ = newlines_ + (index_.byte_len_ > 0 && !ends_with_newline ? 1 : 0);
    return std::move(index_);
  }

 private:
  LineIndex index_;
  LineCount newlines_ = 0;
  LineCount next_checkpoint_line_ = kLinesPerBlock;
};

namespace {

constexpr std::size_t kPieceBytes = 64 * 1024;  // counted at once before locating checkpoints

// One pass over the mapped bytes from `from`, fed to `builder`. Of the bytes it indexes,
// only those past `from + counted` are counted as done: a parallel pass whose reads failed
// has counted that many already.
std::variant<LineIndex, Stopped> build_in_map(LineIndexBuilder builder, Bytes bytes,
                                              ByteOffset from, const WorkControl& control,
                                              ByteCount counted) {
  const ByteOffset counted_to = from + counted;
  for (std::size_t at = from; at < bytes.size(); at += kPieceBytes) {
    if (control.stopped()) return Stopped{};
    const std::size_t size = std::min(kPieceBytes, bytes.size() - at);
    const char* piece = bytes.data() + at;
    builder.add(at, piece, size, byte_scan::count_newlines(piece, piece + size));
    const ByteOffset end = at + size;
    if (end > counted_to) control.add(end - std::max<ByteOffset>(at, counted_to));
  }
  if (control.stopped()) return Stopped{};
  return builder.finish(!bytes.empty() && bytes.back() == '\n');
}

// The bytes of `bytes` from `from` on, read through `fd` as ReadPlan says and fed to a
// builder that make_builder() returns (made again when the reads fail and the map is
// scanned instead).
template <class MakeBuilder>
std::variant<LineIndex, Stopped> build_from(MakeBuilder make_builder, int fd, Bytes bytes,
                                            ByteOffset from, const LineIndex::ReadPlan& plan,
                                            const WorkControl& control) {
  const ByteCount length = bytes.size() - from;
  if (length < plan.parallel_threshold || plan.chunk_bytes == 0) {
    return build_in_map(make_builder(), bytes, from, control, 0);
  }

  const std::size_t chunk_bytes = plan.chunk_bytes;
  const std::size_t chunks = (length + chunk_bytes - 1) / chunk_bytes;
  const std::size_t pieces_per_chunk = (chunk_bytes + kPieceBytes - 1) / kPieceBytes;
  const unsigned threads =
      std::clamp(plan.threads ? plan.threads : std::thread::hardware_concurrency(), 1u, 8u);

  // Workers read and count their chunks independently; the short step that needs the
  // running line count (locating checkpoints) is taken in chunk order, one turn each.
  // A stop ends every turn at once: passing the turns left one by one would cost a
  // thread switch each, which on a busy machine adds up to seconds.
  LineIndexBuilder builder = make_builder();
  detail::InOrder order;
  std::atomic<bool> failed{false};
  char last_byte = 0;
  ByteCount counted = 0;  // bytes of the chunks indexed; changed only in a chunk's turn

  auto work = [&](unsigned first) {
    auto buffer = std::make_unique_for_overwrite<char[]>(chunk_bytes);
    std::vector<std::size_t> counts(pieces_per_chunk);
    for (std::size_t chunk = first; chunk < chunks; chunk += threads) {
      if (control.stopped()) return order.end();
      const ByteOffset at = from + chunk * chunk_bytes;
      const auto size =
          static_cast<std::size_t>(std::min<ByteCount>(chunk_bytes, bytes.size() - at));
      const bool ok =
          !failed.load(std::memory_order_relaxed) && read_fully(fd, buffer.get(), size, at);
      if (!ok) failed.store(true, std::memory_order_relaxed);
      const std::size_t pieces = (size + kPieceBytes - 1) / kPieceBytes;
      for (std::size_t p = 0; ok && p < pieces; ++p) {
        const char* piece = buffer.get() + p * kPieceBytes;
        counts[p] =
            byte_scan::count_newlines(piece, piece + std::min(kPieceBytes, size - p * kPieceBytes));
      }
      const bool taken = order.in_turn(chunk, [&] {
        for (std::size_t p = 0; ok && p < pieces; ++p) {
          const std::size_t offset = p * kPieceBytes;
          builder.add(at + offset, buffer.get() + offset, std::min(kPieceBytes, size - offset),
                      counts[p]);
        }
        if (ok && chunk == chunks - 1) last_byte = buffer[size - 1];
        if (ok) counted += size;
      });
      if (!taken) return;
      if (ok) control.add(size);
    }
  };

  std::vector<std::jthread> helpers;
  for (unsigned t = 1; t < threads; ++t) helpers.emplace_back(work, t);
  work(0);
  helpers.clear();

  if (order.ended() || control.stopped()) return Stopped{};
  if (failed.load()) return build_in_map(make_builder(), bytes, from, control, counted);
  return builder.finish(last_byte == '\n');
}

}  // namespace

LineIndex LineIndex::build(Bytes bytes) {
  return std::get<LineIndex>(build_in_map(LineIndexBuilder(bytes.size()), bytes, 0, {}, 0));
}

LineIndex LineIndex::build_from_fd(int fd, Bytes bytes, const ReadPlan& plan) {
  return std::get<LineIndex>(build_from_fd(fd, bytes, plan, WorkControl{}));
}

std::variant<LineIndex, Stopped> LineIndex::build_from_fd(int fd, Bytes bytes, const ReadPlan& plan,
                                                          const WorkControl& control) {
  return build_from([&] { return LineIndexBuilder(bytes.size()); }, fd, bytes, 0, plan, control);
}

LineIndex LineIndex::extended(int fd, Bytes bytes, const ReadPlan& plan) const {
  return std::get<LineIndex>(extended(fd, bytes, plan, WorkControl{}));
}

std::variant<LineIndex, Stopped> LineIndex::extended(int fd, Bytes bytes, const ReadPlan& plan,
                                                     const WorkControl& control) const {
  if (byte_len_ == 0) return build_from_fd(fd, bytes, plan, control);
  if (bytes.size() <= byte_len_) {
    if (control.stopped()) return Stopped{};
    return *this;
  }
  const bool ended_with_newline = bytes[byte_len_ - 1] == '\n';
  return build_from([&] { return LineIndexBuilder(*this, ended_with_newline, bytes.size()); }, fd,
                    bytes, byte_len_, plan, control);
}

std::pair<ByteOffset, ByteOffset> LineIndex::block_span(std::size_t b) const {
  const ByteOffset end = b + 1 < checkpoints_.size() ? checkpoints_[b + 1] : byte_len_;
  return {checkpoints_[b], end};
}

ByteOffset LineIndex::seek(Bytes bytes, LineNumber n) const {
  if (checkpoints_.empty()) return 0;
  const std::size_t k =
      static_cast<std::size_t>(std::min<LineNumber>(n / kLinesPerBlock, checkpoints_.size() - 1));
  ByteOffset pos = checkpoints_[k];
  const LineNumber skip = n - k * kLinesPerBlock;
  if (skip == 0) return pos;
  if (skip >= kLinesPerBlock) return byte_len_;  // n is past the last line
  const char* begin = bytes.data() + pos;
  const char* end = bytes.data() + byte_len_;
  return static_cast<ByteOffset>(byte_scan::after_nth_newline(begin, end, skip) - bytes.data());
}

}  // namespace quorvel
