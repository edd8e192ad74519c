// The one state every command reaches: the open file and the running tail's stop flag,
// each in a slot under its own lock, reachable only through an accessor that holds it.
// The commands that use it are in commands.hpp.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "quorvel/app/events.hpp"
#include "quorvel/core/file_map.hpp"
#include "quorvel/core/line_index.hpp"
#include "quorvel/core/log_format.hpp"

namespace quorvel::app {

// The open file, replaced whole by each successful open.
struct LoadedFile {
  FileMap map;
  std::string path;  // exactly as the open command received it
  LineIndex index;
  std::optional<View> view;  // absent: the whole file
  LogFormat format = LogFormat::Unknown;
};

// A slot's content together with the lock that guards it, held for the accessor's life.
template <class T>
class Locked {
 public:
  Locked(std::mutex& mutex, T& value) : lock_(mutex), value_(value) {}
  T& operator*() const { return value_; }
  T* operator->() const { return &value_; }

 private:
  std::unique_lock<std::mutex> lock_;
  T& value_;
};

using StopFlag = std::shared_ptr<std::atomic<bool>>;

class AppState {
 public:
  // `events` receives what background work (the tail follower) reports; by default
  // nobody listens.
  explicit AppState(std::shared_ptr<EventSink> events = std::make_shared<NullEventSink>())
      : events_(std::move(events)) {}

  Locked<std::optional<LoadedFile>> file() { return {file_mutex_, file_}; }
  Locked<StopFlag> tail() { return {tail_mutex_, tail_stop_}; }

  // Shared, so a follower thread can keep emitting after the command that started it.
  const std::shared_ptr<EventSink>& events() const { return events_; }

 private:
  std::shared_ptr<EventSink> events_;
  std::mutex file_mutex_;
  std::optional<LoadedFile> file_;
  std::mutex tail_mutex_;
  StopFlag tail_stop_;  // empty: no follower started since the last stop
};

// Tells the most recently started follower to end, without waiting for it, and
// empties the tail slot.
void stop_tail(AppState& state);

}  // namespace quorvel::app
