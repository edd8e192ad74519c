// The test seam of the window, on only with --automation: scripted answers to file
// dialogs, a record of links handed to the system, events sent as the tail follower sends
// them, drops, the clipboard and the window as the toolkit holds it, all reached through
// `automation:*` calls from the page under WebDriver.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "page_link.hpp"
#include "quorvel/shell/channel.hpp"
#include "quorvel/shell/shell.hpp"

namespace quorvel::shell {

class AutomationSeam {
 public:
  using Done = std::function<void(CommandResult)>;

  // `describe_window` tells what WebDriver cannot see of the window; called on the loop.
  AutomationSeam(std::shared_ptr<PageEvents> events, std::function<Json()> describe_window)
      : events_(std::move(events)), describe_window_(std::move(describe_window)) {}

  // A dialog the page asked for, left for `automation:answer_dialog`.
  void add_dialog(const DialogRequest& request, Done done);
  // A link the page would have opened in the system's handler.
  void open_link(const std::string& uri) { links_.push_back(uri); }

  // Answers one `automation:*` call, on the main loop.
  void call(PageCall call, const std::shared_ptr<PendingReply>& pending);

 private:
  CommandResult handle(std::string_view name, const Json& args);

  std::shared_ptr<PageEvents> events_;
  std::function<Json()> describe_window_;
  int next_id_ = 1;
  std::map<int, std::pair<Json, Done>> dialogs_;
  Json links_ = Json::array();
};

}  // namespace quorvel::shell
