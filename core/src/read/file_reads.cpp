// pread loop with the same zero-fill for vanished bytes as the SIGBUS guard of file_map.cpp.
#include "read/file_reads.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorvel {

bool read_fully(int fd, char* buffer, std::size_t size, ByteOffset offset) noexcept {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = pread(fd, buffer + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      std::memset(buffer + done, 0, size - done);
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace quorvel
