// Events on their way to the page: any thread queues them, the window's loop takes them
// in order as one batch per turn. The backend that schedules and delivers the batches is
// in app/gui/; the page's side of the batch is the bridge script there.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/app/commands.hpp"

namespace quorvel::shell {

class EventBatch {
 public:
  // Queues one event. True when the caller must schedule a delivery on the loop (the
  // queue was idle); false when one is already due or the queue is closed.
  bool push(std::string_view name, const app::Json& payload);

  // Takes the oldest events, up to about `max_bytes` of JSON (at least one), as the JSON
  // text of an array of [name, payload] pairs; empty when nothing is queued. Marks a
  // delivery in flight: pushes schedule nothing until `delivered`.
  std::string take(std::size_t max_bytes);

  // The batch taken last has reached the page. True when more is queued and the caller
  // must schedule the next delivery.
  bool delivered();

  // Refuses every later event (the page is gone); true while open.
  void close();
  bool open() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> queued_;  // one encoded [name, payload] pair each
  std::size_t first_ = 0;            // next pair to take
  bool busy_ = false;                // a delivery is scheduled or in flight
  bool closed_ = false;
};

}  // namespace quorvel::shell
