// Several logs read as one, their lines in order of time. The merged text is written once
// into a nameless temporary file (as a decoded log is: decode_source.hpp) that is then
// mapped and indexed like any log; the file each line came from is kept beside it, a byte a
// line, and where in that file it lay (merge_origins.hpp).
#pragma once

#include <cstdint>
#include <variant>
#include <vector>

#include "quorvel/core/read/decode_source.hpp"
#include "quorvel/core/time/time_reader.hpp"
#include "quorvel/core/write/merge_origins.hpp"

namespace quorvel {

// One file of a merge: its text (the file's map, or its decoded copy) and how its lines'
// times are read.
struct MergePart {
  Bytes text;
  TimeReader time;
  // The map `text` lies in, watched for a cut by another program (none: text nothing cuts).
  const FileMap* map = nullptr;
};

// More parts than this are refused by the caller: a line's part is kept in one byte.
inline constexpr std::size_t kMostMergedParts = 64;

struct MergedLog {
  FileMap map;                           // the merged text
  std::vector<std::uint8_t> line_parts;  // for each of its lines, the part it came from
  MergeOrigins origins;                  // for each of its lines, its place in its part
};

// Another program cut a part's file below the text mapped of it while it was merged: the map
// would hand out zeros for the lost bytes, and a write straight from it fails with EFAULT.
struct MergeTruncated {
  std::size_t part = 0;  // which of the parts
  friend bool operator==(const MergeTruncated&, const MergeTruncated&) = default;
};

using MergeResult = std::variant<MergedLog, DecodeError, OpenError, Stopped, MergeTruncated>;

// A stable merge of the parts' records by time, to the nanosecond each line writes
// (line_precise_time): a line that writes no fraction is at .000000000 of its second, so
// within a second it comes before the lines that write one. A record is a line with a time
// and the lines without one that follow it in its part; the lines before a part's first time go
// with that first record, and a part with no time at all is one record that comes first.
// Records of equal time keep the order of `parts`, and each part's lines keep their own
// order, whatever its times do. Every line of the merged text ends with a line feed (one is
// added after a part's last line when it has none). `control` counts the parts' bytes as
// they are merged and stops the merge between records: nothing is left behind. A part whose
// map was cut short fails the merge: it is looked at before the merge begins, after every
// MiB taken from it, after a failed write and before the merge reports success, as an
// export looks at its source.
MergeResult merge_logs(const std::vector<MergePart>& parts, const DecodeOptions& options,
                       const WorkControl& control);

}  // namespace quorvel
