// The file an export is written into before it takes its target's place: unnamed
// (O_TMPFILE) in the target's folder where the file system allows, so that an export killed
// part-way leaves nothing behind; else under a name of ours, which a later export removes
// once no process holds it.
#pragma once

#include <string>
#include <variant>

namespace quorvel::detail {

class ReplacementFile {
 public:
  // A new, empty file in `directory` ("" for the current one) with the mode a plain
  // creation gives (0644 less the umask); errno when none can be made. Named files that
  // earlier exports were killed before removing are removed from the folder first.
  static std::variant<ReplacementFile, int> create(const std::string& directory);

  ReplacementFile(ReplacementFile&& other) noexcept;
  ReplacementFile& operator=(ReplacementFile&&) = delete;
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  ~ReplacementFile() { discard(); }

  int fd() const { return fd_; }

  // Makes it the file named `target`, in place of any file of that name in one step; 0,
  // or errno, in which case it is discarded. `target` must be in its folder.
  int place(const std::string& target);

  // Drops it: nothing of it stays.
  void discard();

 private:
  ReplacementFile(int fd, std::string directory, std::string name)
      : fd_(fd), directory_(std::move(directory)), name_(std::move(name)) {}

  int fd_;
  std::string directory_;  // with its last '/', or empty for the current folder
  std::string name_;       // empty while it has none
};

// For tests: false makes every new replacement file a named one, as on a file system
// without O_TMPFILE. Not to be called while an export runs.
void allow_unnamed_files(bool allow);

}  // namespace quorvel::detail
