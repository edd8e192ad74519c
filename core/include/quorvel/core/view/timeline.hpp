// The log's shape over time: how many lines of a file, and of a view of it, fall in each
// interval of time across the file. The stamps it needs are read once per file (FileStamps,
// kept by a StampCache); the counts are made per call. Line times are in time_reader.hpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "quorvel/core/view/view.hpp"

namespace quorvel {

inline constexpr LineCount kExactTimelineLines = 1'048'576;  // up to this, every line is read
inline constexpr std::size_t kListedBackwardSteps = 100;     // places listed where time goes back

// How the stamps are read and the lines placed.
struct TimelinePlan {
  // Files of up to this many lines have every line's time read; larger ones, the first and
  // last stamp of each block of kLinesPerBlock lines.
  LineCount exact_lines = kExactTimelineLines;
  // Per call, at most this many blocks of a sampled file whose stamps fall in more than one
  // interval are read line by line; past it, their lines are spread between the two stamps.
  std::size_t walked_blocks = 2048;
};

// A stamped line whose time is earlier than that of the stamped line before it.
struct BackwardStep {
  LineNumber line = 0;   // of the later line, in the file
  Timestamp time = 0;    // its time
  Timestamp before = 0;  // the time of the stamped line before it
  friend bool operator==(const BackwardStep&, const BackwardStep&) = default;
};

// What a timeline needs of a file whatever the view and the intervals: the range of its
// times, where time goes backwards, and per block of lines where its stamps begin and the
// times its lines can have. Exact for a file of up to plan.exact_lines lines; above, made of
// the first and last stamp of each block, so `earliest`, `latest` and the steps backwards
// are those of the stamps read.
class FileStamps {
 public:
  Timestamp earliest() const { return earliest_; }
  Timestamp latest() const { return latest_; }
  LineCount out_of_order() const { return out_of_order_; }
  const std::vector<BackwardStep>& backwards() const { return backwards_; }  // at most 100
  bool exact() const { return exact_; }

 private:
  friend class StampReader;
  friend class TimelineCounter;
  struct Block {
    ByteOffset stamped = 0;  // where its first stamped line begins; its end when it has none
    Timestamp before = 0;    // time of the lines before that: the last stamp before the block
    Timestamp least = 0;     // the times of the lines from `stamped` on lie in [least, most]:
    Timestamp most = 0;      // exactly, or in a sampled file between its first and last stamp
    std::uint32_t head = 0;  // lines before `stamped`
  };
  std::vector<Block> blocks_;
  Timestamp earliest_ = 0, latest_ = 0;
  LineCount out_of_order_ = 0;
  std::vector<BackwardStep> backwards_;
  TimelinePlan plan_;
  bool exact_ = true;
};

enum class TimelineError : std::uint8_t {
  NoStamps,  // no line of the file has a time
  Stopped,   // the stop flag was seen set
};

// The stamps of the file `log` (whose lines have times to read). `stop`, when given, is read
// between blocks.
std::variant<FileStamps, TimelineError> read_stamps(const MappedLog& log, const TimelinePlan& plan,
                                                    const std::atomic<bool>* stop);

struct Timeline {
  Timestamp from = 0;         // the earliest time
  Timestamp to = 0;           // the latest time
  std::uint64_t seconds = 1;  // length of each interval; interval k is [from + k*seconds, +seconds)
  std::vector<LineCount> file;          // per interval, the file's lines in it
  std::vector<LineCount> view;          // the same for the view's lines (the file's without a view)
  LineCount out_of_order = 0;           // places where time goes backwards
  std::vector<BackwardStep> backwards;  // the first of them in file order, at most 100
};

// How the `span` + 1 seconds from the earliest time to the latest are cut into at most
// `intervals` (at least 1) intervals: the fewest whole seconds each, and how many intervals
// that makes. Reckoned in 128 bits, so that any span of 64-bit times is cut without an
// overflow; a length past 2^64 - 1 (one interval over the whole 64-bit range) is cut to it.
struct IntervalSplit {
  std::uint64_t seconds = 1;
  std::size_t count = 1;
  friend bool operator==(const IntervalSplit&, const IntervalSplit&) = default;
};
IntervalSplit split_span(std::uint64_t span, std::uint32_t intervals) noexcept;

// At most `intervals` (at least 1) intervals of whole seconds, as few seconds each as that
// allows, over the times of `stamps` (read from `log`), with the lines of the file and of
// `view` (null: the whole file) counted in each. A line without a time counts at the time of
// the stamped line before it, and in the first interval when there is none. Every line is
// counted once: each series adds up to the lines of the file and of the view. Counts are
// exact when stamps.exact(). In a sampled file a block whose first and last stamps share an
// interval counts whole in it, and one whose stamps straddle an edge is read line by line:
// exact wherever each block's times lie between its first and last stamp, as they do where
// time never goes backwards. Past plan.walked_blocks straddling blocks, their lines are
// spread between those stamps instead: each interval is then off by at most the lines of
// the blocks at its two edges. `stop`, when given, is read between blocks.
std::variant<Timeline, TimelineError> count_timeline(const FileStamps& stamps, const MappedLog& log,
                                                     const View* view, std::uint32_t intervals,
                                                     const std::atomic<bool>* stop);

// The stamps of one open file, read by the first call that needs them and kept. Calls may
// come from many threads at once; they wait for one reading.
class StampCache {
 public:
  explicit StampCache(TimelinePlan plan = {}) : plan_(plan) {}

  // The kept stamps of `log`, which must be the same file on every call; read now when no
  // earlier call finished reading them.
  std::variant<const FileStamps*, TimelineError> stamps(const MappedLog& log,
                                                        const std::atomic<bool>* stop);

 private:
  std::mutex mutex_;
  TimelinePlan plan_;
  std::optional<FileStamps> stamps_;  // guarded by mutex_ until filled, then never changed
};

// count_timeline over the stamps `cache` keeps for `log`.
std::variant<Timeline, TimelineError> timeline(const MappedLog& log, const View* view,
                                               std::uint32_t intervals, StampCache& cache,
                                               const std::atomic<bool>* stop);

}  // namespace quorvel
