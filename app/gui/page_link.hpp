// What travels from the shell to the page: the reply to one call, and the events sent
// from any thread, batched per turn of the main loop. The calls' way in is gtk_shell.cpp;
// the toolkit-free batching is app/shell/event_batch.hpp.
#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

#include "quorvel/app/events.hpp"
#include "quorvel/shell/event_batch.hpp"
#include "quorvel/shell/shell.hpp"

namespace quorvel::shell {

// A reply to one page call, answerable once, from the main loop only.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context);
  ~PendingReply();
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // Values travel as JSON text (one string copy across processes, parsed by the bridge);
  // errors as the bare text, which the bridge hands the page unchanged.
  void answer(const CommandResult& result);

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// Where events for the page go: queued from any thread, delivered on the loop.
class PageEvents final : public app::EventSink {
 public:
  bool emit(std::string_view name, const Json& payload) override;

  // Main loop only.
  void attach(WebKitWebView* view) { view_ = view; }
  void detach();

 private:
  void schedule();
  void deliver();

  EventBatch batch_;
  WebKitWebView* view_ = nullptr;
};

}  // namespace quorvel::shell
