// Temporary files for tests that need a real file behind a map or a descriptor, and the
// handshake with a live-tail follower of one.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace quorvel::test_support {

// The whole of a file, as a command left it.
inline std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A file in a fresh temporary directory, removed with it.
class TempFile {
 public:
  explicit TempFile(std::string_view content, const char* name = "log.txt") {
    char tmpl[] = "/tmp/quorvel-test-XXXXXX";
    dir_ = mkdtemp(tmpl);
    path_ = dir_ + "/" + name;
    write(content);
  }
  ~TempFile() {
    std::string command = "rm -rf '" + dir_ + "'";
    [[maybe_unused]] int rc = std::system(command.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const std::string& path() const { return path_; }
  const std::string& dir() const { return dir_; }

  void write(std::string_view content) const { put(content, O_TRUNC); }

  // Adds `content` at the end in one write, as a logging program would.
  void append(std::string_view content) const { put(content, O_APPEND); }

 private:
  void put(std::string_view content, int mode) const {
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | mode, 0644);
    for (std::size_t done = 0; done < content.size();) {
      ssize_t n = ::write(fd, content.data() + done, content.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
  }

  std::string dir_;
  std::string path_;
};

// Returns once a live-tail follower of `file` has taken its starting position (lines
// appended before that are never reported): appends "keep sync 0", "keep sync 1", ... until
// `seen(line, patience)` reports the latest one back. False when none came within `total`.
// The markers pass any rules that let lines starting with "keep " through.
template <class Seen>
bool sync_with_follower(const TempFile& file, Seen seen, std::chrono::milliseconds patience,
                        std::chrono::seconds total) {
  const auto deadline = std::chrono::steady_clock::now() + total;
  for (int i = 0; std::chrono::steady_clock::now() < deadline; ++i) {
    const std::string marker = "keep sync " + std::to_string(i);
    file.append(marker + "\n");
    if (seen(marker, patience)) return true;
  }
  return false;
}

}  // namespace quorvel::test_support
