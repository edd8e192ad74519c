// Writing the lines of a view to a new file, each followed by LF. Views are computed in
// view.hpp.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "quorvel/core/file_map.hpp"
#include "quorvel/core/line_index.hpp"

namespace quorvel {

struct ExportError {
  enum class Kind {
    Create,      // the target could not be created or truncated (os_error)
    SameFile,    // the target is the open file itself, or a link to it
    Write,       // a write failed (os_error)
    ZeroBuffer,  // a write of the buffered data wrote nothing
    ZeroWhole,   // a direct write of a large piece wrote nothing
    Truncated,   // the source lost bytes of the lines during the export: they read as zeros
  };
  Kind kind;
  int os_error = 0;
};

inline constexpr std::size_t kExportBufferBytes = 8192;  // write buffer of export_lines

// Writes the bytes of each span of `view`, as they lie in `map`, followed by LF, to the
// file at `out` (created, or truncated when it exists). Refuses a target that is the
// mapped file itself: truncating it would pull the bytes out from under the map. Never
// waits to open a FIFO that has no reader (ENXIO). Fails when another program truncates
// the source below the view's last line before or during the export. On any failure
// after the target is open it stays as written so far. Returns the number of lines written.
std::variant<std::uint64_t, ExportError> export_lines(const FileMap& map, const View& view,
                                                      const std::string& out);

// The same, written to `fd` as it is (no creation, truncation or same-file check): for
// a standard output that is already open. A reader that has gone is a write error
// (EPIPE) only where the process ignores SIGPIPE.
std::variant<std::uint64_t, ExportError> export_lines_to(int fd, const FileMap& map,
                                                         const View& view);

}  // namespace quorvel
