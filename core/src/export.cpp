// Export of a view through one 8 KiB buffer: each line is copied once, from the map into
// the buffer, or written straight from the map when it is too big to buffer.
#include "quorvel/core/export.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace quorvel {
namespace {

using Kind = ExportError::Kind;

// Writes all of [data, data + size); on failure, the error to report.
std::optional<ExportError> write_all(int fd, const char* data, std::size_t size, Kind on_zero) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ExportError{Kind::Write, errno};
    if (n == 0) return ExportError{on_zero, 0};
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

class BufferedWriter {
 public:
  explicit BufferedWriter(int fd) : fd_(fd) {}

  std::optional<ExportError> append(const char* data, std::size_t size) {
    if (used_ + size > kExportBufferBytes) {
      if (auto error = flush()) return error;
    }
    if (size >= kExportBufferBytes) return write_all(fd_, data, size, Kind::ZeroWhole);
    std::memcpy(buffer_ + used_, data, size);
    used_ += size;
    return std::nullopt;
  }

  std::optional<ExportError> flush() {
    const std::size_t used = used_;
    used_ = 0;
    return write_all(fd_, buffer_, used, Kind::ZeroBuffer);
  }

 private:
  int fd_;
  std::size_t used_ = 0;
  char buffer_[kExportBufferBytes];
};

}  // namespace

std::variant<std::uint64_t, ExportError> export_lines(const FileMap& map, const View& view,
                                                      const std::string& out) {
  // Opened without O_TRUNC: the target is compared with the open file before anything
  // of it is cut.
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) return ExportError{Kind::Create, errno};
  struct stat target {
  }, source{};
  if (fstat(fd, &target) != 0 || fstat(map.fd(), &source) != 0) {
    const int code = errno;
    ::close(fd);
    return ExportError{Kind::Create, code};
  }
  if (target.st_dev == source.st_dev && target.st_ino == source.st_ino) {
    ::close(fd);
    return ExportError{Kind::SameFile, 0};
  }
  if (S_ISREG(target.st_mode) && ftruncate(fd, 0) != 0) {
    const int code = errno;
    ::close(fd);
    return ExportError{Kind::Create, code};
  }

  auto written = export_lines_to(fd, map, view);
  ::close(fd);
  return written;
}

std::variant<std::uint64_t, ExportError> export_lines_to(int fd, const FileMap& map,
                                                         const View& view) {
  const Bytes bytes = map.bytes();
  BufferedWriter writer(fd);
  std::optional<ExportError> error;
  static constexpr char kLf = '\n';
  for (const LineSpan& span : view) {
    if ((error = writer.append(bytes.data() + span.offset, span.length))) break;
    if ((error = writer.append(&kLf, 1))) break;
  }
  if (!error) error = writer.flush();
  if (error) return *error;
  return static_cast<std::uint64_t>(view.size());
}

}  // namespace quorvel
