// Reading a line's time with a detected format or a chosen layout, and the bounded
// first/last time scans of open_file. The extractors are in timestamp_extractors.cpp,
// json_timestamp.cpp and layout_extractors.cpp.
#include "quorvel/core/time/time_reader.hpp"

#include <cstddef>
#include <optional>

#include "quorvel/core/read/line_index.hpp"

namespace quorvel {

std::string_view reader_label(const TimeReader& reader) noexcept {
  // A chosen layout names the reader. Otherwise, an Unknown format with fallback layouts is named
  // after the first catalogued layout whose bit is set in also_layouts.
  if (reader.layout) return layout_info(*reader.layout).label;
  if (reader.format == LogFormat::Unknown && reader.also_layouts != 0) {
    for (const LayoutInfo& info : time_layouts()) {
      if (reader.also_layouts >> static_cast<unsigned>(info.layout) & 1u) return info.label;
    }
  }
  return format_label(reader.format);
}

namespace {

// Times that is_readable_time rejects are dropped as if the line had none.
std::optional<PreciseTime> readable(std::optional<PreciseTime> time) {
  return time && is_readable_time(time->seconds) ? time : std::nullopt;
}

std::optional<PreciseTime> format_time(const TimeReader& reader, LogFormat format, Bytes line) {
  // With syslog_file_year set, a syslog month later than reader.year's month is placed in the
  // previous year instead of the current year.
  if (format == LogFormat::Syslog && reader.syslog_file_year) {
    return readable(syslog_precise_timestamp(line, reader.year));
  }
  return readable(line_precise_timestamp(format, line));
}

}  // namespace

std::optional<PreciseTime> line_precise_time(const TimeReader& reader, Bytes line) {
  // A chosen layout is used alone, with no fallbacks.
  if (reader.layout) return readable(layout_precise_timestamp(*reader.layout, reader.year, line));
  auto time = format_time(reader, reader.format, line);
  // The fallback masks are consulted only when the main format finds nothing.
  if (time || (reader.also == 0 && reader.also_layouts == 0)) return time;
  // Bit f of also stands for the format with enum value f. The formats are tried in enum order,
  // then the layouts in catalogue order, and the first readable time wins.
  for (std::uint8_t f = 0; f < static_cast<std::uint8_t>(LogFormat::Unknown); ++f) {
    if ((reader.also >> f & 1u) == 0) continue;
    if ((time = format_time(reader, static_cast<LogFormat>(f), line))) return time;
  }
  for (const LayoutInfo& info : time_layouts()) {
    if ((reader.also_layouts >> static_cast<unsigned>(info.layout) & 1u) == 0) continue;
    if ((time = readable(layout_precise_timestamp(info.layout, reader.year, line)))) return time;
  }
  return time;
}

std::optional<Timestamp> line_time(const TimeReader& reader, Bytes line) {
  return seconds_of(line_precise_time(reader, line));
}

std::optional<Timestamp> first_timestamp(Bytes file, const TimeReader& reader) {
  // A reader that reads no times has no first time.
  if (!reader.reads_times()) return std::nullopt;
  std::optional<Timestamp> found;
  std::size_t walked = 0;
  walk_lines(file, 0, file.size(), [&](ByteOffset, Bytes text) {
    found = line_time(reader, text);
    // The scan stops at the first line with a time, or after kFirstTimestampWindow lines without
    // one.
    return !found && ++walked < kFirstTimestampWindow;
  });
  return found;
}

std::optional<Timestamp> last_timestamp(Bytes file, const TimeReader& reader,
                                        ByteOffset last_checkpoint) {
  // A checkpoint at or past the end leaves nothing to walk.
  if (!reader.reads_times() || last_checkpoint >= file.size()) return std::nullopt;
  std::optional<Timestamp> last;
  walk_lines(file, last_checkpoint, file.size(), [&](ByteOffset, Bytes text) {
    // Every line from the checkpoint to the end is read, and the last line with a time supplies
    // the result, whether or not that is the largest time.
    if (auto ts = line_time(reader, text)) last = ts;
    return true;
  });
  return last;
}

}  // namespace quorvel
