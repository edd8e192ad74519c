// fetch_file_lines, locate, view_index_at, line_at_time, line_detail, line_marks,
// copy_lines and line_numbers: each reads the open file under the file slot's shared lock
// and words what the engine (line_list.hpp, whole_text.hpp, line_marks.hpp) answers.
#include "line_commands.hpp"

#include <algorithm>
#include <string>

#include "command_checks.hpp"
#include "list_arguments.hpp"
#include "quorvel/app/path_json.hpp"
#include "quorvel/app/texts.hpp"
#include "quorvel/core/match/byte_scan.hpp"
#include "quorvel/core/text/display_line.hpp"
#include "quorvel/core/time/civil_time.hpp"
#include "quorvel/core/time/range_bounds.hpp"
#include "quorvel/core/time/time_reader.hpp"
#include "quorvel/core/view/line_level.hpp"
#include "quorvel/core/view/line_marks.hpp"
#include "quorvel/core/view/view.hpp"
#include "quorvel/core/view/whole_text.hpp"

namespace quorvel::app {
namespace {

// Lines one reply of fetch_lines, fetch_file_lines or line_marks holds at most: a reply is
// built whole in memory, and a line in it may hold 2 KB of text, or a mark a character.
// The refusals (texts.hpp) give this number.
constexpr LineCount kMostLinesAtOnce = 100'000;

// The lines a reply from `start`, at most `count`, holds: fewer where the list ends.
LineCount lines_in_reply(const LineList& list, std::uint64_t start, std::uint64_t count) {
  const LineCount size = list.size();
  return start >= size ? 0 : std::min<LineCount>(count, size - start);
}

Json level_json(LineLevel level) {
  switch (level) {
    case LineLevel::Error:
      return "error";
    case LineLevel::Warning:
      return "warning";
    case LineLevel::Info:
      return "info";
    case LineLevel::Debug:
      return "debug";
    case LineLevel::None:
      break;
  }
  return nullptr;
}

// The matcher of a find pattern (an empty one without it), or the text of an invalid one.
std::variant<Matcher, std::string> compile_optional(const std::optional<RuleIn>& rule) {
  if (!rule) return Matcher{};
  return Matcher::compile({*rule});
}

}  // namespace

CommandResult display_lines(const LineList& list, std::uint64_t start, std::uint64_t count) {
  if (lines_in_reply(list, start, count) > kMostLinesAtOnce) {
    return CommandResult::failure(kTooManyToFetch);
  }
  Json lines = Json::array();
  for (ListReader reader(list, start); !reader.done() && reader.position() - start < count;) {
    lines.push_back(display_line(reader.next().text));
  }
  return CommandResult::success(std::move(lines));
}

CommandResult fetch_file_lines(AppState& state, const Json& args) {
  const std::uint64_t start = u64_arg(args, "start");
  const std::uint32_t count = u32_arg(args, "count");
  auto slot = state.file();
  return display_lines(list_of(require_file(*slot), Scope::File), start, count);
}

CommandResult locate(AppState& state, const Json& args) {
  const std::uint64_t index = u64_arg(args, "index");
  auto slot = state.file();
  const LineList list = list_of(require_file(*slot), Scope::View);
  check_position("index", index, list.size());
  const LinePlace place = quorvel::locate(list, index);
  Json result = Json::object();
  result["line"] = place.line;
  result["offset"] = place.offset;
  return CommandResult::success(std::move(result));
}

CommandResult view_index_at(AppState& state, const Json& args) {
  const std::uint64_t line = u64_arg(args, "line");
  auto slot = state.file();
  return CommandResult::success(list_index_at(list_of(require_file(*slot), Scope::View), line));
}

CommandResult line_at_time(AppState& state, const Json& args) {
  const std::string time = string_arg(args, "time");
  auto slot = state.file();
  const LoadedFile& file = require_file(*slot);
  if (!file.time().reads_times()) return CommandResult::failure(kNoTimestamps);
  const auto bound = parse_bound(time);
  if (!bound) return CommandResult::failure(bound_error("Time"));
  const Bytes bytes = file.map.bytes();
  const ByteOffset at =
      find_start(MappedLog{bytes, file.index, file.time(), file.map.fd()}, *bound);
  if (at >= bytes.size()) return CommandResult::success(nullptr);
  return CommandResult::success(line_number_at(bytes, file.index, at));
}

CommandResult line_detail(AppState& state, const Json& args) {
  const std::uint64_t index = u64_arg(args, "index");
  const Scope scope = scope_arg(args, "scope");
  auto slot = state.file();
  const LoadedFile& file = require_file(*slot);
  const LineList list = list_of(file, scope);
  check_position("index", index, list.size());

  const ListedLine line = ListReader(list, index).next();
  DetailText detail = detail_text(line.text);
  const LineNumber number = list.view ? line_number_at(list.bytes, list.index, line.offset) : index;
  // Only the part the text shows is read for the stamp, however long the line.
  const auto stamp = line_time(file.time(), line.text.substr(0, kDetailLimit));
  Json result = Json::object();
  result["text"] = std::move(detail.text);
  result["length"] = line.text.size();
  result["cut"] = detail.cut;
  result["line"] = number;
  result["offset"] = line.offset;
  result["time"] = stamp ? Json(format_utc(*stamp)) : Json(nullptr);
  if (const MergedFiles* merged = file.merged.get(); merged && number < merged->line_parts.size()) {
    // A merged log: the file the line came from, and where it lies in that file.
    const LineOrigin origin = merged->origins.origin(file.map.bytes(), merged->line_parts, number);
    Json source = Json::object();
    source["file"] = origin.part;
    source["path"] = display_path(merged->paths[origin.part]);
    source["line"] = origin.line;
    source["offset"] = origin.offset;
    result["source"] = std::move(source);
  }
  return CommandResult::success(std::move(result));
}

namespace {

constexpr ByteCount kCountedGap = 1024 * 1024;  // bytes between lines counted through

// The file line numbers of a list's lines read in order: the line feeds between one line
// and the next are counted where they lie close, else the number is looked up.
class LineNumbers {
 public:
  LineNumbers(const LineList& list, ListIndex first) : list_(list), last_(locate(list, first)) {}

  LineNumber of(ListIndex position, ByteOffset offset) {
    if (offset != last_.offset) {
      if (offset > last_.offset && offset - last_.offset <= kCountedGap) {
        last_.line += byte_scan::count_newlines(list_.bytes.data() + last_.offset,
                                                list_.bytes.data() + offset);
        last_.offset = offset;
      } else {
        last_ = locate(list_, position);
      }
    }
    return last_.line;
  }

 private:
  const LineList& list_;
  LinePlace last_;
};

}  // namespace

CommandResult line_marks(AppState& state, const Json& args) {
  const std::uint64_t start = u64_arg(args, "start");
  const std::uint32_t count = u32_arg(args, "count");
  const Scope scope = scope_arg(args, "scope");
  const std::vector<RuleIn> rules = rules_arg(args, "rules");
  const std::optional<RuleIn> find = optional_pattern_arg(args, "find");
  auto rules_compiled = Matcher::compile(rules);
  if (auto* error = std::get_if<std::string>(&rules_compiled)) {
    return CommandResult::failure(*error);
  }
  auto find_compiled = compile_optional(find);
  if (auto* error = std::get_if<std::string>(&find_compiled)) {
    return CommandResult::failure(*error);
  }

  auto slot = state.file();
  const LoadedFile& file = require_file(*slot);
  const LineList list = list_of(file, scope);
  check_position("start", start, list.size());
  if (lines_in_reply(list, start, count) > kMostLinesAtOnce) {
    return CommandResult::failure(kTooManyToMark);
  }
  LineMarker marker(&std::get<Matcher>(rules_compiled),
                    find ? &std::get<Matcher>(find_compiled) : nullptr);
  Json entries = Json::array();
  const MergedFiles* merged = file.merged.get();
  std::optional<LineNumbers> numbers;
  if (merged != nullptr && start < list.size()) numbers.emplace(list, start);
  for (ListReader reader(list, start); !reader.done() && reader.position() - start < count;) {
    const ListIndex position = reader.position();
    const ListedLine line = reader.next();
    const Bytes text = line.text;
    Json marks = Json::array();
    for (const Mark& mark : marker.mark(text)) {
      marks.push_back({mark.from, mark.to, mark.kind == MarkKind::Rule ? "rule" : "find"});
    }
    Json entry = Json::object();
    entry["level"] = level_json(line_level(text, file.levels));
    entry["marks"] = std::move(marks);
    if (numbers) {
      // A merged log: which of its files the line came from.
      const LineNumber number = numbers->of(position, line.offset);
      if (number < merged->line_parts.size()) entry["file"] = merged->line_parts[number];
    }
    entries.push_back(std::move(entry));
  }
  return CommandResult::success(std::move(entries));
}

CommandResult copy_lines(AppState& state, const Json& args) {
  const std::uint64_t start = u64_arg(args, "start");
  const std::uint32_t count = u32_arg(args, "count");
  const Scope scope = scope_arg(args, "scope");
  auto slot = state.file();
  const LineList list = list_of(require_file(*slot), scope);
  check_position("start", start, list.size());
  auto copied = copy_text(list, start, count, CopyLimits{});
  if (std::holds_alternative<CopyTooLarge>(copied)) return CommandResult::failure(kTooManyToCopy);
  return CommandResult::success(std::move(std::get<std::string>(copied)));
}

CommandResult line_numbers(AppState& state, const Json& args) {
  const std::uint64_t start = u64_arg(args, "start");
  const std::uint32_t count = u32_arg(args, "count");
  auto slot = state.file();
  const LineList list = list_of(require_file(*slot), Scope::View);
  const LineCount lines = lines_in_reply(list, start, count);
  if (lines > kMostLinesAtOnce) return CommandResult::failure(kTooManyToFetch);
  Json numbers = Json::array();
  if (lines == 0) return CommandResult::success(std::move(numbers));
  if (list.view == nullptr) {
    // Every line of the file: a line's place is its number.
    for (LineNumber n = start; n < start + lines; ++n) numbers.push_back(n);
    return CommandResult::success(std::move(numbers));
  }
  LineNumbers counted(list, start);
  for (ListReader reader(list, start); reader.position() < start + lines;) {
    const ListIndex position = reader.position();
    numbers.push_back(counted.of(position, reader.next().offset));
  }
  return CommandResult::success(std::move(numbers));
}

}  // namespace quorvel::app
