// Standard output under one lock (see output.hpp).
#include "output.hpp"

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "quorvel/core/base/system_error.hpp"

namespace quorvel::cli {
namespace {

std::mutex g_out_mutex;
bool g_out_closed = false;  // guarded by g_out_mutex
int g_out_error = 0;        // errno of the first failed write; guarded by g_out_mutex

}  // namespace

bool write_line(std::string_view line) {
  std::lock_guard lock(g_out_mutex);
  if (g_out_closed) return false;
  errno = 0;
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
  if (g_out_error == 0) g_out_error = errno != 0 ? errno : EIO;
  return false;
}

std::string output_error() {
  std::lock_guard lock(g_out_mutex);
  return system_error_text(g_out_error != 0 ? g_out_error : EIO);
}

void close_output() {
  std::lock_guard lock(g_out_mutex);
  g_out_closed = true;
}

}  // namespace quorvel::cli
