// A whole file opened for reading and mapped read-only, and longer mappings of it as it
// grows. A SIGBUS guard (in file_map.cpp) keeps reads of a mapping safe after another
// program truncates the file. The line index over the mapped bytes is in line_index.hpp.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "quorvel/core/base/types.hpp"

namespace quorvel {

// Why opening and mapping a file failed, and at which step.
struct OpenError {
  enum class Stage {
    Open,        // the path could not be opened (or names a directory)
    NotRegular,  // a FIFO, device or socket: nothing a map can show
    Size,        // the size could not be read
    Empty,       // the file has 0 bytes
    Map,         // the mapping failed
  };
  Stage stage;
  int os_error = 0;  // errno of the failing call, 0 where none
};

// Which file a descriptor or path leads to: two names lead to the same file exactly when
// these agree.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

class FileMap {
 public:
  // Opens `path` for reading (never blocking on a FIFO), checks it and maps all of it.
  static std::variant<FileMap, OpenError> open(const std::string& path);
  // Maps all of the file behind `fd`, which the map owns from here on (closing it when the
  // checks or the mapping fail): open() after its open, with the same checks and guard.
  static std::variant<FileMap, OpenError> adopt(int fd);

  FileMap() = default;
  FileMap(FileMap&& other) noexcept;
  FileMap& operator=(FileMap&& other) noexcept;
  FileMap(const FileMap&) = delete;
  FileMap& operator=(const FileMap&) = delete;
  ~FileMap();

  // The file's bytes as they were mapped; their length is the size at mapping time.
  // After a truncation by another program the vanished part reads as zeros.
  Bytes bytes() const { return {data_, size_}; }
  ByteCount size() const { return size_; }

  // Descriptor the map holds the file by; valid as long as this map lives.
  int fd() const { return fd_; }

  // The mapped file, as it was when it was opened.
  FileIdentity identity() const { return identity_; }

  // The first `size` bytes (more than 0) of the same file, mapped anew through a duplicate
  // of this map's descriptor and guarded like any map; this map stays as it is. For a file
  // that grew: bytes past its current end read as zeros, as after a truncation.
  std::variant<FileMap, OpenError> remap(ByteCount size) const;

  // Just past the last line feed among the file's bytes from size() up to `size`, read
  // through the descriptor (not the map); size() when there is none there, or the reads
  // fail. Where the whole lines a longer mapping would take in end.
  ByteOffset whole_lines_end(ByteCount size) const;

  // Whether the mapped bytes may no longer be the file's: it is now shorter than mapped, or
  // a read met its end and the guard turned mapped bytes into zeros.
  bool cut_short() const;

  // Where the mapped bytes that a truncation by another program turned into zeros begin
  // (size() while none were): they stay zeros even if the file grows back.
  ByteOffset zeroed_from() const;

 private:
  void release() noexcept;
  const char* data_ = nullptr;
  ByteCount size_ = 0;
  int fd_ = -1;
  int guard_slot_ = -1;  // the SIGBUS guard's slot for this mapping, -1 when unguarded
  FileIdentity identity_;
};

}  // namespace quorvel
