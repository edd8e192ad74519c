// Writing the lines of a view to a file, each followed by LF; a file is replaced whole,
// only once every line is written. Views are computed in view.hpp.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "quorvel/core/base/work_control.hpp"
#include "quorvel/core/match/rules.hpp"
#include "quorvel/core/read/file_map.hpp"
#include "quorvel/core/view/view_runs.hpp"

namespace quorvel {

struct ExportError {
  enum class Kind {
    Create,      // the target could not be created or truncated (os_error)
    SameFile,    // the target is the open file itself, or a link to it
    Write,       // a write failed (os_error)
    ZeroBuffer,  // a write of the buffered data wrote nothing
    ZeroWhole,   // a direct write of a large piece wrote nothing
    Truncated,   // the source lost bytes of the lines during the export: they read as zeros
    Stopped,     // the stop flag was seen set: a file target was left as it was
  };
  Kind kind;
  int os_error = 0;
};

// export_lines gathers short runs of lines into writes of this size, and has the kernel copy
// runs of kExportCopyBytes and more straight from the file.
inline constexpr std::size_t kExportBufferBytes = 1024 * 1024;
inline constexpr std::size_t kExportCopyBytes = 64 * 1024;

// The bytes export_lines writes for `view` of the file `bytes`: each line and its LF.
ByteCount export_bytes(const View& view, Bytes bytes);

// Writes the bytes of each span of `view`, as they lie in `map`, followed by LF, to the
// file at `out` (following symbolic links). A regular file, or a new one, is written
// into a temporary file in its folder (unnamed where the file system allows), which then
// replaces it with its owner, group and permission bits (never a set-user-id, set-group-id
// or sticky bit; 0644 less the umask when new). An existing file is written in place
// instead when it has other hard links, when no file can be made beside it, or when the
// new one could not be given its owner and group. Other targets (a FIFO, a device, a pipe
// named through /dev/fd or /proc) are written directly, and a FIFO that has no reader
// fails at once (ENXIO) instead of waiting for one. Refuses a target
// that is the mapped file itself: truncating it would pull the bytes out from under the
// map. Fails when another program truncates the source below the view's last line before
// or during the export; on that or any other failure once writing began, the target holds
// what was written so far. `control` counts the bytes of each write (export_bytes in all)
// and is read after each: once it says stop, the export ends as Kind::Stopped and a file
// target that is replaced is left as it was (a new one is not made); one written in place
// holds what was written. Returns the number of lines written.
std::variant<std::uint64_t, ExportError> export_lines(const FileMap& map, const View& view,
                                                      const std::string& out,
                                                      const WorkControl& control = {});

// The same, written to `fd` as it is (no creation, truncation or same-file check): for
// a standard output that is already open. A reader that has gone is a write error
// (EPIPE) only where the process ignores SIGPIPE. A stop leaves what was written.
std::variant<std::uint64_t, ExportError> export_lines_to(int fd, const FileMap& map,
                                                         const View& view,
                                                         const WorkControl& control = {});

// Every byte of the text in `map`, as it is, written to `out` as export_lines writes a view
// (same target handling and failures, `control` counting the bytes): for a text that exists
// only as this copy, a decoded or merged log, whose export is that text itself. Returns the
// number of bytes written.
std::variant<std::uint64_t, ExportError> export_text(const FileMap& map, const std::string& out,
                                                     const WorkControl& control = {});

// The same, written to `fd` as it is, as export_lines_to does.
std::variant<std::uint64_t, ExportError> export_text_to(int fd, const FileMap& map,
                                                        const WorkControl& control = {});

// The lines of the whole file in `map` that pass `matcher`, written to `out` exactly as
// export_lines writes a view of them (same bytes, same target handling and failures), but
// with the file read once and no view or index: pieces of it are read and filtered on
// every core and written in file order as each one's turn comes. `control` counts the bytes
// written. Returns the number of lines written.
std::variant<std::uint64_t, ExportError> export_matching(const FileMap& map, const Matcher& matcher,
                                                         const std::string& out,
                                                         const WorkControl& control = {});

// The same, written to `fd` as it is, as export_lines_to does.
std::variant<std::uint64_t, ExportError> export_matching_to(int fd, const FileMap& map,
                                                            const Matcher& matcher,
                                                            const WorkControl& control = {});

}  // namespace quorvel
