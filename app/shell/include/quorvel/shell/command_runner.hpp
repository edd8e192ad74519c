// Runs the page's commands off the window's loop and hands their replies back in an order
// the page can trust. The page applies replies as they arrive, so:
// - commands that change the state run one at a time, in the order they were called, and
//   reply in that order;
// - reads run beside them on other workers, and a read's reply never reaches the page
//   before the reply of a change the read may have seen (told by the state's version
//   each result carries);
// - immediate commands (stop) run on the loop itself as they are called and answer at
//   once, so that they act while a long change runs and every worker is busy.
// The backend supplies the loop (app/gui/); the command bodies are the dispatcher's.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "quorvel/shell/shell.hpp"
#include "quorvel/shell/worker_pool.hpp"

namespace quorvel::shell {

class CommandRunner {
 public:
  using Job = std::function<void()>;
  using Post = std::function<void(Job)>;             // runs a job on the window's loop, in order
  using Reply = std::function<void(CommandResult)>;  // answers one call; called on the loop

  // `reads`: the commands that only read the state; `immediates`: the commands whose
  // bodies are quick enough for the loop (they set a flag) and must not wait for a worker;
  // every other command changes the state.
  CommandRunner(CommandHandler handler, std::vector<std::string> reads,
                std::vector<std::string> immediates, std::size_t read_workers, Post post);
  // Finishes the commands already called (their replies are posted) and joins the workers.
  ~CommandRunner() = default;

  CommandRunner(const CommandRunner&) = delete;
  CommandRunner& operator=(const CommandRunner&) = delete;

  // Loop only. Runs command `name` and answers through `reply`, later, on the loop; an
  // immediate command runs and answers before this returns.
  void call(std::string name, Json args, Reply reply);

 private:
  // One call on its way: its reply and, once the body has run, its result.
  struct Pending {
    Reply reply;
    CommandResult result;
    void answer() { reply(std::move(result)); }
  };

  static bool listed(const std::vector<std::string>& names, const std::string& name);
  CommandResult run(const std::string& name, const Json& args) const;
  void answer_change(const std::shared_ptr<Pending>& call);
  void answer_read(std::shared_ptr<Pending> call);

  CommandHandler handler_;
  std::vector<std::string> reads_;
  std::vector<std::string> immediates_;
  Post post_;
  std::uint64_t answered_version_ = 0;  // the newest state the page has been told of; loop only
  // Replies of reads that saw a newer state, waiting for the change that made it (loop only).
  std::vector<std::shared_ptr<Pending>> held_reads_;
  // Last, so that they are joined before the state their jobs use goes away.
  WorkerPool change_worker_{1};  // one thread: changes in call order, one at a time
  WorkerPool read_workers_;
};

}  // namespace quorvel::shell
