// The termination watcher: reports the first of SIGINT, SIGTERM and SIGHUP to arrive.
//
// `termination` installs a `Watcher` (one signal stream each, in that order) and waits on
// all three; it completes with the signal's name, or with the OS error of the first
// stream that could not be opened. Installed handlers stay for the rest of the process:
// from then on these signals no longer end it by their default action. Once all three are
// installed, the three are unblocked in the process's signal mask, so that a mask inherited
// with them blocked cannot keep them from the watcher.
#pragma once

#include <signal.h>

#include <array>
#include <optional>

#include "event_loop/context.h"
#include "event_loop/signal_facility.h"
#include "event_loop/task.h"
#include "io/result.h"

namespace tarvel {

// Branch order of the three-way wait; the names are the only values it yields.
struct WatchedSignal {
  int number;
  const char* name;
};
inline constexpr std::array<WatchedSignal, 3> k_watched_signals = {{
    {SIGINT, "SIGINT"},
    {SIGTERM, "SIGTERM"},
    {SIGHUP, "SIGHUP"},
}};

class Watcher {
 public:
  // Opens the SIGINT, SIGTERM and SIGHUP streams in that order. On a failure the streams
  // already opened are released, newest first, and their handlers stay installed.
  [[nodiscard]] static Result<Watcher, IoError> install(SignalFacility& signals);

  Watcher(Watcher&&) noexcept = default;
  Watcher& operator=(Watcher&&) = delete;
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;
  // Releases the streams in member order: SIGINT, SIGTERM, SIGHUP.
  ~Watcher();

 private:
  friend class Caught;
  Watcher(SignalStream interrupt, SignalStream terminate, SignalStream hangup) noexcept;

  std::array<std::optional<SignalStream>, 3> streams_;
};

// The three-way wait. Each poll draws its start among the three branches afresh; the
// first wait that completes ends it, and the streams are released before it yields.
class Caught {
 public:
  explicit Caught(Watcher watcher) noexcept : watcher_(std::move(watcher)) {}
  Caught(Caught&&) noexcept = default;
  Caught& operator=(Caught&&) = delete;
  Caught(const Caught&) = delete;
  Caught& operator=(const Caught&) = delete;
  ~Caught();

  // Must not be moved once polled: the waits refer to the streams in place.
  Poll<const char*> poll(Context& cx);

 private:
  void release() noexcept;

  std::optional<Watcher> watcher_;
  std::array<std::optional<SignalWait>, 3> waits_;
};

[[nodiscard]] inline Caught caught(Watcher watcher) noexcept { return Caught(std::move(watcher)); }

using TerminationOutcome = Result<const char*, IoError>;

// Installs the watcher with the signal facility of the loop that polls it.
[[nodiscard]] Task<TerminationOutcome> termination();

}  // namespace tarvel
