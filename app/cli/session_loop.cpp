// The session loop (see session_loop.hpp): a reader thread that queues the requests of
// standard input and acts on the immediate ones at once, and the thread that runs the queue.
#include "session_loop.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "output.hpp"
#include "quorvel/app/app_state.hpp"
#include "quorvel/app/commands.hpp"
#include "quorvel/app/json_text.hpp"
#include "quorvel/app/session_request.hpp"

namespace quorvel::cli {
namespace {

using app::AppState;
using app::Json;
using app::reply_line;
using app::Request;
using app::to_json_line;

// Writes each event as one JSON line among the replies.
class SessionEvents final : public app::EventSink {
 public:
  bool emit(std::string_view name, const Json& payload) override {
    return write_line(to_json_line(Json{{"event", std::string(name)}, {"payload", payload}}));
  }
};

// Lines of standard input, read with read(2): a thread waiting here holds no lock of the
// C library's streams when the program ends without it.
class InputLines {
 public:
  // The next line without its LF; none at the end of the input or on a read error.
  std::optional<std::string> next() {
    for (;;) {
      if (auto lf = buffered_.find('\n'); lf != std::string::npos) {
        std::string line = buffered_.substr(0, lf);
        buffered_.erase(0, lf + 1);
        return line;
      }
      if (ended_) {
        if (buffered_.empty()) return std::nullopt;
        return std::exchange(buffered_, {});
      }
      char chunk[65536];
      const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ended_ = true;
      if (n > 0) buffered_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  std::string buffered_;  // read, not yet returned
  bool ended_ = false;
};

// What the reader of a session's input and the runner of its commands share: the state,
// and the requests read ahead of the one running, in order.
class Session {
 public:
  AppState state{std::make_shared<SessionEvents>()};

  void push(Request request) {
    std::lock_guard lock(mutex_);
    queued_.push_back(std::move(request));
    changed_.notify_one();
  }

  // No more requests come; `failed`: because a reply could not be written.
  void end(bool failed) {
    std::lock_guard lock(mutex_);
    ended_ = true;
    failed_ = failed;
    changed_.notify_one();
  }

  // The next request, waiting for it; none once the input has ended and all ran.
  std::optional<Request> pop() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !queued_.empty() || ended_; });
    if (queued_.empty() || failed_) return std::nullopt;
    Request request = std::move(queued_.front());
    queued_.pop_front();
    return request;
  }

  bool failed() {
    std::lock_guard lock(mutex_);
    return failed_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Request> queued_;  // guarded by mutex_
  bool ended_ = false;          // guarded by mutex_
  bool failed_ = false;         // guarded by mutex_
};

// Reads the session's input on a thread of its own, so that an immediate command (stop)
// is acted on while an earlier command runs; its reply may come before that command's.
// Every other request waits its turn in the queue.
void read_requests(const std::shared_ptr<Session>& session) {
  const std::vector<std::string> immediates = app::immediate_commands();
  InputLines input;
  while (auto line = input.next()) {
    if (line->find_first_not_of(" \t\r") == std::string::npos) continue;
    Request request = app::read_request(*line);
    const bool immediate = !request.refused && std::find(immediates.begin(), immediates.end(),
                                                         request.cmd) != immediates.end();
    if (!immediate) {
      session->push(std::move(request));
    } else if (!write_line(reply_line(request, session->state))) {
      session->end(true);
      return;
    }
  }
  session->end(false);
}

}  // namespace

std::optional<std::string> run_session() {
  // Shared with the reader, which may still wait for input when a failed session ends.
  auto session = std::make_shared<Session>();
  std::thread reader([session] { read_requests(session); });
  while (auto request = session->pop()) {
    // A reply that cannot be written ends the session: its reader has gone.
    if (!write_line(reply_line(*request, session->state))) {
      close_output();
      reader.detach();
      return output_error();
    }
  }
  reader.join();
  close_output();
  if (session->failed()) return output_error();
  return std::nullopt;
}

}  // namespace quorvel::cli
