// The live tail: a follower that polls a file by its path, reads only the bytes appended
// since its last look and reports each new line that passes the rules. The commands that
// start and stop followers on their own threads are in app/src/tail_commands.cpp.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "quorvel/core/base/types.hpp"
#include "quorvel/core/match/rules.hpp"

namespace quorvel {

inline constexpr std::chrono::milliseconds kTailPause{250};  // between two looks at the file
inline constexpr std::size_t kTailChunk = 65536;             // bytes read at most per read call

// Set to true to ask a follower to end; never set back. Shared by the follower and
// whoever may stop it.
using TailStopFlag = std::shared_ptr<std::atomic<bool>>;

// Where a follower reports. Called on the follower's own thread only.
class TailListener {
 public:
  virtual ~TailListener() = default;
  // One appended line that passed the rules, as display text (display_line.hpp), in file
  // order.
  virtual void on_line(std::string display_text) = 0;
  // The follower cannot go on; called at most once, and nothing follows it.
  virtual void on_error(std::string text) = 0;
};

class TailFollower {
 public:
  // Owns copies of everything it needs, so it never looks back at whoever started it.
  // Takes the file's size now, on the calling thread: the follower starts there, and a
  // line appended once this returns is reported.
  TailFollower(std::string path, std::vector<RuleIn> rules, TailStopFlag stop,
               std::shared_ptr<TailListener> listener);

  // Follows the file on the calling thread until the stop flag is seen set (ends
  // silently) or a fatal error is reported: an invalid rule, or the file that could not be
  // opened or sized when the follower was made, or a failed seek or read later. Lines
  // already in the file at the start are never reported; a last line without its LF waits,
  // however long; a file that shrinks is read again from offset 0; a file that is missing
  // for a while is waited for silently. The flag is read before and after each pause and
  // before each report: once it is set, nothing more is reported.
  void run();

 private:
  void report_error(std::string text);

  std::string path_;
  std::vector<RuleIn> rules_;
  TailStopFlag stop_;
  std::shared_ptr<TailListener> listener_;
  ByteCount start_ = 0;  // the file's size when the follower was made
  int start_error_ = 0;  // errno of the failed open or size query then, or 0
};

}  // namespace quorvel
