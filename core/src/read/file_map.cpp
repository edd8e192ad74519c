// Opening and mapping files, and the SIGBUS guard that keeps our mappings readable
// after another program truncates the file under them: Linux raises SIGBUS for a read
// of a mapped page past the file's new end, and the guard maps zero-filled pages over
// the vanished part of our own mappings only, so the read is retried and sees zeros.
#include "quorvel/core/read/file_map.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

#include "read/file_reads.hpp"

namespace quorvel {
namespace {

// The handler cannot take locks, so the registry is a fixed table of atomics.
constexpr int kGuardSlots = 64;  // live mappings guarded at once; far above what one process opens

constexpr std::uintptr_t kNotZeroed = UINTPTR_MAX;

struct GuardSlot {
  std::atomic<std::uintptr_t> begin{0};                 // 0 marks a free slot
  std::atomic<std::size_t> length{0};                   // whole pages covered by the mapping
  std::atomic<std::uintptr_t> zeroed_from{kNotZeroed};  // first address replaced by zeros
};

constexpr std::uintptr_t kReserved = 1;  // a slot being filled in

GuardSlot g_slots[kGuardSlots];
struct sigaction g_previous {};
std::once_flag g_install_once;

std::size_t page_size() {
  static const auto size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

void on_sigbus(int sig, siginfo_t* info, void* context) {
  const auto addr = reinterpret_cast<std::uintptr_t>(info->si_addr);
  const std::uintptr_t page_mask = ~(static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE)) - 1);
  for (auto& slot : g_slots) {
    const std::uintptr_t begin = slot.begin.load(std::memory_order_acquire);
    const std::size_t length = slot.length.load(std::memory_order_acquire);
    if (begin <= kReserved || addr < begin || addr >= begin + length) continue;
    // Everything from the faulting page on lies past the file's new end: replace it
    // all at once so a scan over the rest does not fault page by page.
    const std::uintptr_t from = addr & page_mask;
    void* zeros = mmap(reinterpret_cast<void*>(from), begin + length - from, PROT_READ,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (zeros != MAP_FAILED) {
      // Remembered: the file may grow back later, but these pages stay zeros. Repairs
      // only ever move this down (each starts at a page the previous one did not cover).
      slot.zeroed_from.store(from, std::memory_order_release);
      return;
    }
    break;
  }
  // Not one of ours (or the repair failed): behave as if we were never installed.
  if (g_previous.sa_flags & SA_SIGINFO) {
    if (g_previous.sa_sigaction) return g_previous.sa_sigaction(sig, info, context);
  } else if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
    return g_previous.sa_handler(sig);
  }
  signal(sig, SIG_DFL);  // the faulting read repeats and the default action ends the process
}

void install_guard() {
  std::call_once(g_install_once, [] {
    struct sigaction action {};
    action.sa_sigaction = on_sigbus;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &g_previous);
  });
}

// The slot now guarding `data`, or -1 when every slot is taken.
int guard(const char* data, std::size_t length) {
  const std::size_t pages = (length + page_size() - 1) / page_size() * page_size();
  for (int i = 0; i < kGuardSlots; ++i) {
    GuardSlot& slot = g_slots[i];
    std::uintptr_t expected = 0;
    // Reserve the slot first so the handler never sees a length of another mapping.
    if (slot.begin.compare_exchange_strong(expected, kReserved, std::memory_order_acq_rel)) {
      slot.zeroed_from.store(kNotZeroed, std::memory_order_release);
      slot.length.store(pages, std::memory_order_release);
      slot.begin.store(reinterpret_cast<std::uintptr_t>(data), std::memory_order_release);
      return i;
    }
  }
  return -1;
}

void unguard(const char* data) {
  for (auto& slot : g_slots) {
    auto expected = reinterpret_cast<std::uintptr_t>(data);
    if (slot.begin.compare_exchange_strong(expected, 0, std::memory_order_acq_rel)) return;
  }
}

constexpr std::size_t kBackwardRead = 64 * 1024;  // bytes read per step of whole_lines_end

}  // namespace

std::variant<FileMap, OpenError> FileMap::open(const std::string& path) {
  using Stage = OpenError::Stage;
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return OpenError{Stage::Open, errno};
  return adopt(fd);
}

std::variant<FileMap, OpenError> FileMap::adopt(int fd) {
  using Stage = OpenError::Stage;
  auto fail = [fd](Stage stage, int code) {
    ::close(fd);
    return OpenError{stage, code};
  };
  struct stat st {};
  if (fstat(fd, &st) != 0) return fail(Stage::Size, errno);
  if (S_ISDIR(st.st_mode)) return fail(Stage::Open, EISDIR);
  if (!S_ISREG(st.st_mode)) return fail(Stage::NotRegular, 0);
  if (st.st_size == 0) return fail(Stage::Empty, 0);

  const auto size = static_cast<std::size_t>(st.st_size);
  install_guard();
  void* data = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) return fail(Stage::Map, errno);
  FileMap map;
  map.guard_slot_ = guard(static_cast<const char*>(data), size);
  map.data_ = static_cast<const char*>(data);
  map.size_ = size;
  map.fd_ = fd;
  map.identity_ = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return map;
}

std::variant<FileMap, OpenError> FileMap::remap(ByteCount size) const {
  using Stage = OpenError::Stage;
  // A descriptor of its own, so that each map closes only what it holds.
  const int fd = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return OpenError{Stage::Open, errno};
  const auto length = static_cast<std::size_t>(size);
  install_guard();
  void* data = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) {
    const int error = errno;
    ::close(fd);
    return OpenError{Stage::Map, error};
  }
  FileMap map;
  map.guard_slot_ = guard(static_cast<const char*>(data), length);
  map.data_ = static_cast<const char*>(data);
  map.size_ = length;
  map.fd_ = fd;
  map.identity_ = identity_;
  return map;
}

ByteOffset FileMap::whole_lines_end(ByteCount size) const {
  if (size <= size_) return size_;
  // Backwards from `size`: the last line feed is usually within the last few bytes.
  const std::size_t step =
      static_cast<std::size_t>(std::min<ByteCount>(kBackwardRead, size - size_));
  const auto buffer = std::make_unique_for_overwrite<char[]>(step);
  for (ByteOffset end = size; end > size_;) {
    const auto length = static_cast<std::size_t>(std::min<ByteCount>(step, end - size_));
    const ByteOffset at = end - length;
    if (!read_fully(fd_, buffer.get(), length, at)) return size_;
    if (const void* lf = memrchr(buffer.get(), '\n', length)) {
      return at + static_cast<ByteOffset>(static_cast<const char*>(lf) - buffer.get()) + 1;
    }
    end = at;
  }
  return size_;
}

FileMap::FileMap(FileMap&& other) noexcept
    : data_(other.data_),
      size_(other.size_),
      fd_(other.fd_),
      guard_slot_(other.guard_slot_),
      identity_(other.identity_) {
  other.data_ = nullptr;
  other.size_ = 0;
  other.fd_ = -1;
  other.guard_slot_ = -1;
}

FileMap& FileMap::operator=(FileMap&& other) noexcept {
  if (this != &other) {
    release();
    data_ = other.data_;
    size_ = other.size_;
    fd_ = other.fd_;
    guard_slot_ = other.guard_slot_;
    identity_ = other.identity_;
    other.data_ = nullptr;
    other.size_ = 0;
    other.fd_ = -1;
    other.guard_slot_ = -1;
  }
  return *this;
}

FileMap::~FileMap() {
  release();
}

void FileMap::release() noexcept {
  if (data_) {
    unguard(data_);
    munmap(const_cast<char*>(data_), size_);
  }
  if (fd_ >= 0) ::close(fd_);
  data_ = nullptr;
  size_ = 0;
  fd_ = -1;
  guard_slot_ = -1;
}

bool FileMap::cut_short() const {
  struct stat st {};
  if (fd_ >= 0 && fstat(fd_, &st) == 0 && static_cast<ByteCount>(st.st_size) < size_) return true;
  return zeroed_from() < size_;
}

ByteOffset FileMap::zeroed_from() const {
  if (guard_slot_ < 0) return size_;
  const std::uintptr_t from = g_slots[guard_slot_].zeroed_from.load(std::memory_order_acquire);
  const auto begin = reinterpret_cast<std::uintptr_t>(data_);
  return from == kNotZeroed ? size_ : std::min<ByteOffset>(from - begin, size_);
}

}  // namespace quorvel
