// What the command-layer benchmarks share: failing under the program's own name, and
// calling or timing one command through the dispatcher as the viewer would.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "quorvel/app/app_state.hpp"
#include "quorvel/app/commands.hpp"

namespace quorvel::bench {

using Clock = std::chrono::steady_clock;

[[noreturn]] inline void fail(const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what.c_str());
  std::exit(1);
}

inline double ms_since(Clock::time_point began) {
  return std::chrono::duration<double, std::milli>(Clock::now() - began).count();
}

// The reply of one command; a refusal ends the benchmark with its text.
inline app::Json call(app::AppState& state, const char* name, const app::Json& args) {
  auto result = app::dispatch(state, name, args);
  if (!result.ok()) fail(std::string(name) + " " + args.dump() + ": " + result.error);
  return std::move(*result.value);
}

// Milliseconds one call of `name` takes, and its reply.
inline double timed(app::AppState& state, const char* name, const app::Json& args,
                    app::Json& reply) {
  const auto began = Clock::now();
  auto result = app::dispatch(state, name, args);
  const double millis = ms_since(began);
  if (!result.ok()) fail(std::string(name) + " " + args.dump() + ": " + result.error);
  reply = std::move(*result.value);
  return millis;
}

}  // namespace quorvel::bench
