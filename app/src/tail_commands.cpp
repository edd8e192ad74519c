// tail_start and tail_stop_cmd: the tail slot's bookkeeping, and the bridge from the
// engine's TailListener to the events the page listens for.
#include "tail_commands.hpp"

#include <atomic>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "command_checks.hpp"
#include "quorvel/app/arguments.hpp"
#include "quorvel/app/texts.hpp"
#include "quorvel/core/base/system_error.hpp"
#include "quorvel/core/read/tail.hpp"

namespace quorvel::app {
namespace {

// Turns a follower's reports into events. A failed or throwing emit is dropped: the
// follower goes on either way.
class EventListener final : public TailListener {
 public:
  explicit EventListener(std::shared_ptr<EventSink> events) : events_(std::move(events)) {}

  void on_line(std::string display_text) override { emit("tail-line", std::move(display_text)); }
  void on_error(std::string text) override { emit("tail-error", std::move(text)); }

 private:
  void emit(std::string_view name, std::string text) {
    try {
      events_->emit(name, Json(std::move(text)));
    } catch (const std::exception&) {
      // Undelivered: the page misses this one event, and the follower carries on.
    }
  }

  std::shared_ptr<EventSink> events_;  // kept alive by the follower as long as it runs
};

}  // namespace

CommandResult tail_start(AppState& state, const Json& args) {
  std::vector<RuleIn> rules = rules_arg(args, "rules");
  stop_tail(state);  // even when this start then fails

  std::string path;
  {
    auto slot = state.file();
    const LoadedFile& file = require_file(*slot);
    // The follower reads the file's own bytes, which are not the text shown.
    if (auto refusal = follow_refusal(file.source)) return CommandResult::failure(*refusal);
    path = file.path;
  }

  auto flag = std::make_shared<std::atomic<bool>>(false);
  {
    auto slot = state.tail();
    *slot = flag;
  }
  // Made here, it takes the file's size before the reply: a line appended once the caller
  // has the reply is one it reports.
  TailFollower follower(std::move(path), std::move(rules), std::move(flag),
                        std::make_shared<EventListener>(state.events()));
  try {
    // Detached: nobody waits for a follower; it ends at its flag, or with the process.
    std::thread([follower = std::move(follower)]() mutable { follower.run(); }).detach();
  } catch (const std::system_error& error) {
    // No thread to be had; the flag left in the slot belongs to nobody, which is harmless.
    return CommandResult::failure(system_error_text(error.code().value()));
  }
  return CommandResult::success(nullptr);
}

CommandResult tail_stop_cmd(AppState& state, const Json&) {
  stop_tail(state);
  return CommandResult::success(nullptr);
}

}  // namespace quorvel::app
