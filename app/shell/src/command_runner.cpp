// The order in which commands run and reply (see command_runner.hpp).
#include "quorvel/shell/command_runner.hpp"

#include <algorithm>
#include <exception>
#include <iterator>
#include <new>

#include "quorvel/app/texts.hpp"

namespace quorvel::shell {

CommandRunner::CommandRunner(CommandHandler handler, std::vector<std::string> reads,
                             std::vector<std::string> immediates, std::size_t read_workers,
                             Post post)
    : handler_(std::move(handler)),
      reads_(std::move(reads)),
      immediates_(std::move(immediates)),
      post_(std::move(post)),
      read_workers_(read_workers) {}

bool CommandRunner::listed(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

CommandResult CommandRunner::run(const std::string& name, const Json& args) const {
  try {
    return handler_(name, args);
  } catch (const std::bad_alloc&) {
    return CommandResult::failure(app::kOutOfMemory);
  } catch (const std::exception& e) {
    return CommandResult::failure(e.what());
  }
}

void CommandRunner::call(std::string name, Json args, Reply reply) {
  if (listed(immediates_, name)) {
    // It tells nothing of the state, so its reply waits for no change's; and a worker
    // would only queue it behind the work it is meant to act on.
    reply(run(name, args));
    return;
  }
  auto call = std::make_shared<Pending>(Pending{std::move(reply), {}});
  if (listed(reads_, name)) {
    read_workers_.submit([this, name = std::move(name), args = std::move(args), call] {
      call->result = run(name, args);
      post_([this, call] { answer_read(call); });
    });
    return;
  }
  change_worker_.submit([this, name = std::move(name), args = std::move(args), call] {
    call->result = run(name, args);
    // One worker posts every change's reply, so the loop receives them in call order.
    post_([this, call] { answer_change(call); });
  });
}

void CommandRunner::answer_change(const std::shared_ptr<Pending>& call) {
  answered_version_ = std::max(answered_version_, call->result.version);
  call->answer();
  // Reads that waited for this change go now, in the order they finished.
  const auto waiting = std::stable_partition(
      held_reads_.begin(), held_reads_.end(),
      [this](const auto& read) { return read->result.version > answered_version_; });
  std::vector<std::shared_ptr<Pending>> going(std::make_move_iterator(waiting),
                                              std::make_move_iterator(held_reads_.end()));
  held_reads_.erase(waiting, held_reads_.end());
  for (const auto& read : going) read->answer();
}

void CommandRunner::answer_read(std::shared_ptr<Pending> call) {
  if (call->result.version <= answered_version_) {
    call->answer();
  } else {
    held_reads_.push_back(std::move(call));
  }
}

}  // namespace quorvel::shell
