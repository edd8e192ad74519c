// Events from the command layer to whoever shows them: the window's page, or the
// command-line tool's standard output. The shell provides the sink; the tail follower
// emits through it from its own thread.
#pragma once

#include <string_view>

#include "quorvel/app/commands.hpp"

namespace quorvel::app {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Delivers event `name` with `payload`, in call order per calling thread. Callable from
  // any thread. False when the event could not be delivered; callers ignore that.
  virtual bool emit(std::string_view name, const Json& payload) = 0;
};

// Drops every event: the sink of a state nobody listens to.
class NullEventSink final : public EventSink {
 public:
  bool emit(std::string_view, const Json&) override { return false; }
};

}  // namespace quorvel::app
