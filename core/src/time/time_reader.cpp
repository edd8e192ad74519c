// Reading a line's time with a detected format or a chosen layout, and the bounded
// first/last time scans of open_file. The extractors are in timestamp_extractors.cpp,
// json_timestamp.cpp and layout_extractors.cpp.
#include "quorvel/core/time/time_reader.hpp"

#include <cstddef>
#include <optional>

#include "quorvel/core/read/line_index.hpp"

namespace quorvel {

std::string_view reader_label(const TimeReader& reader) noexcept {
  return reader.layout ? layout_info(*reader.layout).label : format_label(reader.format);
}

namespace {

std::optional<Timestamp> readable(std::optional<Timestamp> time) {
  return time && is_readable_time(*time) ? time : std::nullopt;
}

std::optional<Timestamp> format_time(const TimeReader& reader, LogFormat format, Bytes line) {
  if (format == LogFormat::Syslog && reader.syslog_file_year) {
    return readable(syslog_timestamp(line, reader.year));
  }
  return readable(line_timestamp(format, line));
}

}  // namespace

std::optional<Timestamp> line_time(const TimeReader& reader, Bytes line) {
  if (reader.layout) return readable(layout_timestamp(*reader.layout, reader.year, line));
  auto time = format_time(reader, reader.format, line);
  if (time || reader.also == 0) return time;
  for (std::uint8_t f = 0; f < static_cast<std::uint8_t>(LogFormat::Unknown); ++f) {
    if ((reader.also >> f & 1u) == 0) continue;
    if ((time = format_time(reader, static_cast<LogFormat>(f), line))) return time;
  }
  return time;
}

std::optional<Timestamp> first_timestamp(Bytes file, const TimeReader& reader) {
  if (!reader.reads_times()) return std::nullopt;
  std::optional<Timestamp> found;
  std::size_t walked = 0;
  walk_lines(file, 0, file.size(), [&](ByteOffset, Bytes text) {
    found = line_time(reader, text);
    return !found && ++walked < kFirstTimestampWindow;
  });
  return found;
}

std::optional<Timestamp> last_timestamp(Bytes file, const TimeReader& reader,
                                        ByteOffset last_checkpoint) {
  if (!reader.reads_times() || last_checkpoint >= file.size()) return std::nullopt;
  std::optional<Timestamp> last;
  walk_lines(file, last_checkpoint, file.size(), [&](ByteOffset, Bytes text) {
    if (auto ts = line_time(reader, text)) last = ts;
    return true;
  });
  return last;
}

}  // namespace quorvel
