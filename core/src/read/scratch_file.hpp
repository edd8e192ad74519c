// The nameless temporary file that decoded or merged text is written to, in the folder
// with the most room, refusing to fill the disk past a reserve (decode_source.hpp).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "quorvel/core/read/decode_source.hpp"

namespace quorvel {

// Text written between looks at the room: as much as the room kept free, within these.
inline constexpr ByteCount kLeastSpaceCheckBytes = 1024 * 1024;
inline constexpr ByteCount kSpaceCheckBytes = 16 * 1024 * 1024;

// Bytes free to an unprivileged writer in `folder`'s file system, or in `fd`'s; none when
// it cannot tell (scratch_file.cpp, which a test may have told otherwise).
std::optional<ByteCount> free_in(const std::string& folder);
std::optional<ByteCount> free_at(int fd);

// A file in `folder` that has no name: O_TMPFILE where the file system has it, else a
// name removed at once. -1 with errno set when neither works.
inline int nameless_file(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string name = folder + "/quorvel-XXXXXX";
  fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  unlink(name.c_str());
  return fd;
}

// The temporary file the text goes to, with the room left checked as it grows.
class Scratch {
 public:
  ~Scratch() {
    if (fd_ >= 0) ::close(fd_);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  // Opens one in the folder with the most room, for a text expected to take about
  // `expected` bytes; rooms() lists every folder that answered.
  static std::variant<std::unique_ptr<Scratch>, DecodeError> create(const DecodeOptions& options,
                                                                    ByteCount expected) {
    auto scratch = std::unique_ptr<Scratch>(new Scratch(options.reserve, expected));
    for (const auto& folder : options.folders) {
      // Made on first use, with its parent (~/.cache may not exist yet); only we read it.
      ::mkdir(folder.substr(0, folder.rfind('/')).c_str(), 0700);
      ::mkdir(folder.c_str(), 0700);
      if (auto free = free_in(folder)) scratch->rooms_.push_back({folder, *free});
    }
    std::stable_sort(scratch->rooms_.begin(), scratch->rooms_.end(),
                     [](const auto& a, const auto& b) { return a.free > b.free; });
    int error = ENOENT;
    for (std::size_t i = 0; i < scratch->rooms_.size(); ++i) {
      const int fd = nameless_file(scratch->rooms_[i].folder);
      if (fd < 0) {
        error = errno;
        continue;
      }
      scratch->fd_ = fd;
      // The folder written to comes first in the error texts.
      std::rotate(scratch->rooms_.begin(), scratch->rooms_.begin() + static_cast<long>(i),
                  scratch->rooms_.begin() + static_cast<long>(i) + 1);
      return scratch;
    }
    return DecodeError{DecodeError::Kind::NoFolder, error, 0, std::move(scratch->rooms_)};
  }

  std::optional<DecodeError> write(Bytes text) {
    if (text.empty()) return std::nullopt;
    if (unchecked_ + text.size() > check_every() || written_ == 0) {
      if (auto error = check_room(text.size())) return error;
      unchecked_ = 0;
    }
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == ENOSPC || errno == EDQUOT)) return no_space(reserve(written_));
      if (n <= 0) return DecodeError{DecodeError::Kind::Write, n < 0 ? errno : EIO, written_, {}};
      done += static_cast<std::size_t>(n);
    }
    if (const void* lf = memrchr(text.data(), '\n', text.size())) {
      lines_end_ =
          written_ + static_cast<ByteCount>(static_cast<const char*>(lf) - text.data()) + 1;
    }
    written_ += text.size();
    unchecked_ += text.size();
    return std::nullopt;
  }

  // Keeps only the first `length` bytes written.
  bool cut(ByteCount length) {
    if (ftruncate(fd_, static_cast<off_t>(length)) != 0) return false;
    written_ = length;
    return true;
  }

  ByteCount written() const { return written_; }
  ByteOffset lines_end() const { return lines_end_; }
  // Hands the descriptor over.
  int release() { return std::exchange(fd_, -1); }

 private:
  Scratch(ByteCount most_reserve, ByteCount expected)
      : most_reserve_(most_reserve), expected_(expected) {}

  // The room kept free beside `text` bytes of text: what the text is expected to take, or
  // what it takes when that is more, and at most the options' reserve. So a small text still
  // opens on a nearly full disk, and one that outgrows what was expected of it (a
  // decompression bomb) never takes more than half of what was free.
  ByteCount reserve(ByteCount text) const {
    return std::min(most_reserve_, std::max(expected_, text));
  }
  ByteCount check_every() const {
    return std::clamp(reserve(written_), kLeastSpaceCheckBytes, kSpaceCheckBytes);
  }

  // Refuses the next `coming` bytes, and those up to the next check, when they would leave
  // less free than the reserve beside the text they make. A file system may count written bytes
  // against its free space only once they reach the disk (copy-on-write and delayed-allocation file
  // systems do), so the room is also reckoned from the first look less what was written since.
  std::optional<DecodeError> check_room(std::size_t coming) {
    auto asked = free_at(fd_);
    if (!asked) return std::nullopt;  // unknown: the write itself will tell
    ByteCount free = *asked;
    if (!first_free_) first_free_ = free;
    free = std::min(free, *first_free_ > written_ ? *first_free_ - written_ : 0);
    const ByteCount next = std::max<ByteCount>(coming, check_every());
    if (free < reserve(written_ + next) + next) return no_space(reserve(written_ + next));
    return std::nullopt;
  }

  // `reserve`: the room that had to stay free.
  DecodeError no_space(ByteCount reserve) {
    DecodeError error{DecodeError::Kind::NoSpace, ENOSPC, written_, rooms_, reserve};
    for (auto& room : error.rooms) room.free = free_in(room.folder).value_or(room.free);
    return error;
  }

  int fd_ = -1;
  ByteCount most_reserve_;  // the options' reserve
  ByteCount expected_;      // bytes the text is expected to take
  std::vector<DecodeError::Room> rooms_;
  ByteCount written_ = 0;
  ByteCount unchecked_ = 0;              // written since the last look at the room
  std::optional<ByteCount> first_free_;  // free at the first look, before anything was written
  ByteOffset lines_end_ = 0;             // just past the last line feed written
};

}  // namespace quorvel
