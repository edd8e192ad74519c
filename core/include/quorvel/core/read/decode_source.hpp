// Opening a log whatever form it comes in: a plain file is mapped as it is; a compressed
// or UTF-16 one is decoded once into a private temporary file (it has no name, so it goes
// with the process however that ends) and that file is mapped instead. The decoders are in
// decompress.hpp and utf16.hpp; the map in file_map.hpp.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "quorvel/core/base/work_control.hpp"
#include "quorvel/core/read/decompress.hpp"
#include "quorvel/core/read/file_map.hpp"
#include "quorvel/core/text/utf16.hpp"

namespace quorvel {

// What the mapped text was made from.
struct SourceFacts {
  Compression compression = Compression::None;  // of the file as read
  ByteCount compressed_size = 0;                // the file's size, when compressed
  TextEncoding encoding = TextEncoding::Utf8;   // of the text, before it was made UTF-8
  // The stream broke after this many bytes of text, which are what is kept: cut short (a
  // file still being written), the whole lines decoded before the cut; corrupt, the whole
  // lines of the members, frames or streams whose check held before the fault, since a
  // decoder gives a block's bytes before its check can vouch for them. Absent when whole.
  std::optional<ByteCount> damaged_after;
  // The file's first bytes claimed this compression but nothing decoded, or nothing could
  // be vouched for: it is mapped as it is. None otherwise.
  Compression not_valid = Compression::None;
  // The text is several files merged by time (merge_logs.hpp).
  bool merged = false;

  // The text is a copy made from the file, not the file itself.
  bool decoded() const {
    return compression != Compression::None || encoding != TextEncoding::Utf8 || merged;
  }
};

struct OpenedSource {
  FileMap map;  // the text: the file itself, or its decoded copy
  SourceFacts facts;
};

// Where decoded text may be written and what must stay free there.
struct DecodeOptions {
  // The text goes to the one with the most room; each is made (with its parent) if missing.
  std::vector<std::string> folders;
  // Free bytes a folder's file system keeps: writing stops before it would go below.
  ByteCount reserve = 512ull * 1024 * 1024;
  GzipEngine gzip = GzipEngine::Isal;
};

// $XDG_CACHE_HOME/quorvel (or ~/.cache/quorvel), then $TMPDIR (or /tmp).
DecodeOptions default_decode_options();

// Why decoding could not go on.
struct DecodeError {
  enum class Kind {
    NoSpace,   // the text would leave less than the reserve free: `written`, `folders`
    NoFolder,  // no folder took a temporary file: `os_error` of the last try
    Read,      // reading the file failed: `os_error`
    Write,     // writing the text failed: `os_error`
    Empty,     // the decoded text is empty
  };
  struct Room {
    std::string folder;
    ByteCount free = 0;  // bytes free, as statvfs tells an unprivileged writer
  };
  Kind kind;
  int os_error = 0;
  ByteCount written = 0;    // bytes of text written before the stop
  std::vector<Room> rooms;  // every folder tried, the one written to first
  ByteCount reserve = 0;    // what the options kept free
  bool compressed = false;  // decompressing, rather than converting UTF-16
};

using OpenSourceResult = std::variant<OpenedSource, OpenError, DecodeError, Stopped>;

// Opens `path` (as FileMap::open does, with its errors), and decodes it when its first
// bytes say it is compressed or UTF-16. `control` counts the bytes of the file read while
// decoding (none for a plain file) and stops it between buffers: nothing is left behind.
OpenSourceResult open_source(const std::string& path, const DecodeOptions& options,
                             const WorkControl& control);

}  // namespace quorvel
