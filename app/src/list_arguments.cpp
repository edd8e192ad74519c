// The list commands' scope and positions, worded as texts.hpp words every argument.
#include "list_arguments.hpp"

#include <string>

#include "quorvel/app/texts.hpp"

namespace quorvel::app {

Scope scope_arg(const Json& args, const char* key) {
  // Index 0 of the choices is "view"; the only other choice is "file".
  return choice_arg(args, key, {"view", "file"}) == 0 ? Scope::View : Scope::File;
}

void check_position(const char* key, std::uint64_t position, LineCount size) {
  // Valid positions run from 0 to size - 1, so a list of size 0 refuses every position.
  if (position < size) return;
  throw ArgumentError(invalid_argument_text(
      key,
      "past the end of the list (" + std::to_string(size) + (size == 1 ? " line)" : " lines)")));
}

LineList list_of(const LoadedFile& file, Scope scope) {
  // View scope with no stored view gets a null view, as File scope always does, so the list is
  // every line of the file.
  const View* view = scope == Scope::View && file.view ? &*file.view : nullptr;
  return LineList{file.map.bytes(), file.index, view, file.map.fd()};
}

}  // namespace quorvel::app
