// Ending children: SIGTERM to each one's process group, a grace period, SIGKILL to the group,
// and every process reaped.
//
// This is how the frame leaves nothing behind. The registry (registry.h) outlives the command;
// once the race is over, whether the command completed, failed or was cut short by a
// termination signal, `end_remaining_children` runs this on the event loop for every child
// whose group may still have a process, before the failure report and the exit. For each:
// SIGTERM and SIGCONT to its group (once: a child the command already asked to end keeps its
// deadline), then the wait, on the loop, until the child is reaped and its group empty; at
// the end of its grace (2 s unless the command chose another) SIGKILL to the group, then the
// wait for the rest to be reaped, bounded by the registry's reaping bound. A termination
// signal (SIGINT, SIGTERM, SIGHUP) delivered while the frame's ending runs skips the rest of
// every grace: SIGKILL at once. The signal that ended the run was delivered before the ending
// began, so it does not count as one.
//
// SIGCHLD through the signal facility tells of each end, of the children and of the group's
// orphans that came to this process as its subreaper, and a timer of the loop keeps the
// nearest deadline. A child that ends on SIGTERM is reaped within a turn of the loop after its
// SIGCHLD. The last process of a group may end unseen, though: where this process is no
// subreaper it goes to init, and where it is, a process that joined the group from elsewhere
// is not its to reap. So while a reaped child's group still has processes, the ending also
// looks at the group (kill with signal 0) on a short backoff, 1 ms doubling to 50 ms, and so
// ends within 50 ms of the group's end instead of waiting out the grace.
//
// What the frame's children leave behind is ended too. Where this process is a subreaper,
// every process that is its child once the registry's children are ended (the orphans it
// adopted, in a session or group of their own: `setsid`, a double fork, `setpgid`) gets a
// record and goes through the same stage, with the longest grace the command gave a child,
// and again for what that stage orphans in turn, until no child is left (registry.h).
//
// Beyond reach: where this process cannot be a subreaper, a process that left the group on
// purpose gets neither signal, and a grandchild orphaned in the group goes to init: it gets
// both signals but its end is seen only by the look at the group, so its group is taken to be
// done once the child is reaped and SIGKILL has gone out.
//
// The command's outcome stands: the children of a command that completed are ended quietly,
// and its verdict and exit code stand, unless a termination signal comes while they are
// ended. The process has not exited then, so the run ends as that signal ends it, as it would
// had the signal come while the frame wrote the verdict; the stage says which one came.
#pragma once

#include <chrono>
#include <optional>

#include "children/exit_status.h"
#include "event_loop/context.h"
#include "event_loop/event_loop.h"
#include "event_loop/signal_facility.h"
#include "event_loop/slot_table.h"
#include "event_loop/timers.h"
#include "io/io_error.h"
#include "io/result.h"
#include "signal/watcher.h"

namespace tarvel {

class ChildRegistry;

struct ChildrenEnded {};

class EndingChildren {
 public:
  // Every child of the registry that may still run; a termination signal skips the grace,
  // as does `terminated_by` (the name of one that came before, in an earlier stage).
  [[nodiscard]] static EndingChildren every(ChildRegistry& registry,
                                            const char* terminated_by = nullptr) noexcept {
    return EndingChildren(registry, std::nullopt, terminated_by);
  }
  // Only this one; a termination signal is the race's to handle.
  [[nodiscard]] static EndingChildren only(ChildRegistry& registry, SlotHandle child) noexcept {
    return EndingChildren(registry, child, nullptr);
  }
  // Its waits refer to its own streams, so it moves only before its first poll (it can go
  // into a race that way); moving it later is an internal fault.
  EndingChildren(EndingChildren&& other);  // NOLINT(performance-noexcept-move-constructor)
  EndingChildren& operator=(EndingChildren&&) = delete;
  EndingChildren(const EndingChildren&) = delete;
  EndingChildren& operator=(const EndingChildren&) = delete;
  ~EndingChildren() = default;

  Poll<ChildrenEnded> poll(Context& cx);

  // The name of the termination signal that came while the ending ran ("SIGTERM"), if one did.
  [[nodiscard]] const char* terminated_by() const noexcept { return terminated_by_; }

 private:
  EndingChildren(ChildRegistry& registry, std::optional<SlotHandle> only,
                 const char* terminated_by) noexcept
      : registry_(&registry), only_(only), terminated_by_(terminated_by) {}

  void begin(Context& cx);
  // Signals what is due and says when the next deadline is; nothing when all is done.
  [[nodiscard]] std::optional<Timers::Clock::time_point> advance();
  // Polls what may wake the ending; true when one of them did.
  [[nodiscard]] bool poll_wakers(Context& cx, Timers::Clock::time_point deadline);

  ChildRegistry* registry_;
  std::optional<SlotHandle> only_;
  bool begun_ = false;
  const char* terminated_by_ = nullptr;  // and so the rest of the grace is skipped
  std::optional<SignalStream> exits_;
  std::optional<SignalWait> exited_;
  std::optional<Caught> termination_;
  std::optional<Sleep> sleep_;
  Timers::Clock::time_point sleep_until_{};
  // A reaped child's group still had processes at the last step: look again soon.
  bool group_left_ = false;
  std::chrono::milliseconds look_delay_{1};
  std::optional<Timers::Clock::time_point> next_look_;
};

// A child's own `end()` (child.h): the ending of that one child, then its status.
class EndChild {
 public:
  EndChild(ChildRegistry& registry, SlotHandle child) noexcept
      : ending_(EndingChildren::only(registry, child)), registry_(&registry), child_(child) {}

  Poll<Result<ExitStatus, IoError>> poll(Context& cx);

 private:
  EndingChildren ending_;
  ChildRegistry* registry_;
  SlotHandle child_;
};

// The frame's stage after the race: ends every child of the registry that may still run, on
// `loop`, then every child taken on after it, stage after stage, and returns once nothing is
// left, with the name of the termination signal that came meanwhile, or null. Makes no system
// call when no child was ever started.
[[nodiscard]] const char* end_remaining_children(EventLoop& loop, ChildRegistry& registry);

}  // namespace tarvel
