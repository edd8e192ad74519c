// merge_logs: a k-way merge over the parts' records, each part read once from front to
// back. Runs of records from one part are copied as whole slices of its text, and long
// runs are written straight from it, so rotated files that barely overlap cost little more
// than a copy. A part cut by another program under the merge fails it, as it fails an export.
// Records are ordered by their time to the nanosecond the line writes (precise_time.hpp).
#include "quorvel/core/write/merge_logs.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "read/scratch_file.hpp"

namespace quorvel {
namespace {

constexpr std::size_t kOutBytes = 1024 * 1024;    // gathered before a write
constexpr std::size_t kDirectBytes = 256 * 1024;  // a run this long is written as it lies

// The time of a part with no time at all: its one record comes first.
constexpr PreciseTime kBeforeAll{std::numeric_limits<Timestamp>::min(), 0};

// The next record of one part: [start, end) of its text, its lines and its time.
struct Cursor {
  Bytes text;
  TimeReader time;
  ByteOffset start = 0;
  ByteOffset end = 0;
  LineCount lines = 0;
  PreciseTime stamp;
  std::optional<PreciseTime> next;  // the time of the line at `end`, when one lies there

  struct Found {
    ByteOffset at;     // the start of the first line with a time, or the text's end
    LineCount passed;  // lines before it
    std::optional<PreciseTime> time;
  };

  // The first line from `from` on that has a time.
  Found next_stamped(ByteOffset from) const {
    LineCount passed = 0;
    while (from < text.size()) {
      const char* begin = text.data() + from;
      const auto* lf = static_cast<const char*>(std::memchr(begin, '\n', text.size() - from));
      std::size_t length = lf ? static_cast<std::size_t>(lf - begin) : text.size() - from;
      const ByteOffset after = from + length + (lf ? 1 : 0);
      if (length > 0 && begin[length - 1] == '\r') --length;
      if (auto t = line_precise_time(time, Bytes(begin, length))) return {from, passed, t};
      ++passed;
      from = after;
    }
    return {text.size(), passed, std::nullopt};
  }

  ByteOffset line_after(ByteOffset from) const {
    const auto* lf =
        static_cast<const char*>(std::memchr(text.data() + from, '\n', text.size() - from));
    return lf ? static_cast<ByteOffset>(lf - text.data()) + 1 : text.size();
  }

  // The part's first record; false when the part is empty.
  bool first() {
    if (text.empty()) return false;
    const Found found = next_stamped(0);
    start = 0;
    if (!found.time) {
      end = text.size();
      lines = found.passed;
      stamp = kBeforeAll;
      next.reset();
      return true;
    }
    stamp = *found.time;
    const Found after = next_stamped(line_after(found.at));
    end = after.at;
    lines = found.passed + 1 + after.passed;
    next = after.time;
    return true;
  }

  // The record after the current one; false at the part's end.
  bool advance() {
    if (!next) return false;
    start = end;
    stamp = *next;
    const Found after = next_stamped(line_after(start));
    end = after.at;
    lines = 1 + after.passed;
    next = after.time;
    return true;
  }
};

// The merged text on its way to the scratch file.
class MergedOut {
 public:
  explicit MergedOut(Scratch& scratch) : scratch_(scratch) { buffer_.reserve(kOutBytes); }

  // Takes [start, end) of `part`'s text, which follows the last slice taken when it is of
  // the same part; `terminate` adds the line feed a part's last line lacks.
  std::optional<DecodeError> take(std::size_t part, Bytes text, ByteOffset start, ByteOffset end,
                                  bool terminate) {
    if (part != run_part_ || start != run_end_) {
      if (auto error = flush_run()) return error;
      run_part_ = part;
      run_text_ = text;
      run_start_ = start;
    }
    run_end_ = end;
    if (terminate) {
      if (auto error = flush_run()) return error;
      buffer_.push_back('\n');
    }
    if (run_end_ - run_start_ >= kDirectBytes) return flush_run();
    return std::nullopt;
  }

  std::optional<DecodeError> finish() {
    if (auto error = flush_run()) return error;
    return flush_buffer();
  }

  // The parts' bytes taken so far.
  ByteCount taken() const { return taken_; }

  // The part whose text the last write straight from a part's text was of, if any: a write
  // from a map that fails with EFAULT met the end of a file cut under it.
  std::optional<std::size_t> direct_part() const { return direct_part_; }

 private:
  std::optional<DecodeError> flush_run() {
    const Bytes run = run_text_.substr(run_start_, run_end_ - run_start_);
    taken_ += run.size();
    run_start_ = run_end_;
    if (run.size() >= kDirectBytes) {
      if (auto error = flush_buffer()) return error;
      direct_part_ = run_part_;
      return scratch_.write(run);
    }
    buffer_.append(run);
    if (buffer_.size() >= kOutBytes) return flush_buffer();
    return std::nullopt;
  }

  std::optional<DecodeError> flush_buffer() {
    auto error = scratch_.write(buffer_);
    buffer_.clear();
    return error;
  }

  Scratch& scratch_;
  std::string buffer_;
  std::size_t run_part_ = static_cast<std::size_t>(-1);
  Bytes run_text_;
  ByteOffset run_start_ = 0;
  ByteOffset run_end_ = 0;
  ByteCount taken_ = 0;
  std::optional<std::size_t> direct_part_;
};

// A min-heap of part numbers by (record time, part number): the stable order.
class Heads {
 public:
  explicit Heads(const std::vector<Cursor>& cursors) : cursors_(cursors) {}

  void push(std::size_t part) {
    heap_.push_back(part);
    for (std::size_t i = heap_.size() - 1; i > 0;) {
      const std::size_t up = (i - 1) / 2;
      if (!before(heap_[i], heap_[up])) break;
      std::swap(heap_[i], heap_[up]);
      i = up;
    }
  }
  bool empty() const { return heap_.empty(); }
  std::size_t top() const { return heap_.front(); }
  void pop() {
    heap_.front() = heap_.back();
    heap_.pop_back();
    sift_down();
  }
  // The top's record changed to a later one.
  void sift_down() {
    for (std::size_t i = 0;;) {
      std::size_t least = i;
      for (std::size_t c = 2 * i + 1; c <= 2 * i + 2 && c < heap_.size(); ++c) {
        if (before(heap_[c], heap_[least])) least = c;
      }
      if (least == i) return;
      std::swap(heap_[i], heap_[least]);
      i = least;
    }
  }

 private:
  bool before(std::size_t a, std::size_t b) const {
    const PreciseTime& ta = cursors_[a].stamp;
    const PreciseTime& tb = cursors_[b].stamp;
    return ta < tb || (ta == tb && a < b);
  }
  const std::vector<Cursor>& cursors_;
  std::vector<std::size_t> heap_;
};

// Which parts' maps were cut short by another program since the merge began. Each part is
// looked at when one of its bytes was taken since its last look, or at every look asked
// for, so that a merge of many parts pays an fstat per MiB only for the parts it reads.
class PartWatch {
 public:
  explicit PartWatch(const std::vector<MergePart>& parts) : parts_(parts) {}

  void taken_from(std::size_t part) { taken_ |= std::uint64_t{1} << part; }

  // The first part taken from since the last look (every part when `all`) that was cut.
  std::optional<std::size_t> cut(bool all) {
    const std::uint64_t looked = all ? ~std::uint64_t{0} : taken_;
    taken_ = 0;
    for (std::size_t p = 0; p < parts_.size(); ++p) {
      if ((looked >> p & 1u) == 0 || parts_[p].map == nullptr) continue;
      if (parts_[p].map->cut_short()) return p;
    }
    return std::nullopt;
  }

 private:
  const std::vector<MergePart>& parts_;
  std::uint64_t taken_ = 0;  // bit p: part p taken from since the last look
};

}  // namespace

MergeResult merge_logs(const std::vector<MergePart>& parts, const DecodeOptions& options,
                       const WorkControl& control) {
  // The merged text is the parts' texts, with a line feed ending each at most.
  ByteCount expected = 0;
  for (const MergePart& part : parts) expected += part.text.size() + 1;
  auto created = Scratch::create(options, expected);
  if (auto* error = std::get_if<DecodeError>(&created)) return std::move(*error);
  Scratch& scratch = *std::get<std::unique_ptr<Scratch>>(created);
  PartWatch watch(parts);
  MergedOut out(scratch);
  // A failed write is a cut part's doing when a part was cut, or when it was written
  // straight from a part's map and met an address the file no longer backs.
  auto failed = [&](DecodeError error) -> MergeResult {
    if (auto part = watch.cut(true)) return MergeTruncated{*part};
    if (error.os_error == EFAULT && out.direct_part()) return MergeTruncated{*out.direct_part()};
    return error;
  };
  if (auto part = watch.cut(true)) return MergeTruncated{*part};

  std::vector<Cursor> cursors(parts.size());
  Heads heads(cursors);
  for (std::size_t p = 0; p < parts.size(); ++p) {
    cursors[p].text = parts[p].text;
    cursors[p].time = parts[p].time;
    if (cursors[p].first()) heads.push(p);
  }

  MergedLog merged;
  merged.origins = MergeOrigins(parts.size());
  ByteCount counted = 0;
  while (!heads.empty()) {
    const std::size_t p = heads.top();
    Cursor& c = cursors[p];
    const bool last = !c.next;
    const bool terminate = last && c.text.back() != '\n';
    if (auto error = out.take(p, c.text, c.start, c.end, terminate)) return failed(*error);
    watch.taken_from(p);
    merged.line_parts.insert(merged.line_parts.end(), c.lines, static_cast<std::uint8_t>(p));
    merged.origins.add(p, c.lines, c.text.substr(c.start, c.end - c.start), terminate ? 1 : 0);
    if (c.advance()) {
      heads.sift_down();
    } else {
      heads.pop();
    }
    if (out.taken() - counted >= kOutBytes) {
      control.add(out.taken() - counted);
      counted = out.taken();
      if (auto part = watch.cut(false)) return MergeTruncated{*part};
      if (control.stopped()) return Stopped{};
    }
  }
  if (auto error = out.finish()) return failed(*error);
  control.add(out.taken() - counted);
  // The last look: what was read since the one before may have been zeros.
  if (auto part = watch.cut(true)) return MergeTruncated{*part};
  if (scratch.written() == 0) return failed(DecodeError{DecodeError::Kind::Empty, 0, 0, {}});
  auto mapped = FileMap::adopt(scratch.release());
  if (auto* error = std::get_if<OpenError>(&mapped)) return *error;
  merged.map = std::move(std::get<FileMap>(mapped));
  return merged;
}

}  // namespace quorvel
