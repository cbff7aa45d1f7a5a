// A child a command started: the handle it owns, and the wait for the child's end.
//
// The handle names the child's record in the frame's registry (registry.h) by a generation
// handle, never by pointer, so moving it is safe. It owns this process's end of each pipe the
// program was given, as owned descriptors adopted by the command's streams: closing one ends
// its streams (streams/owned_descriptor.h), and their reads and writes wait on EAGAIN
// through the loop. Destroying the handle does not end the child: the frame does, once the
// command is over (ending.h), whether the command completed or was cut short; a command that
// wants it ended sooner awaits `end()`.
//
// `wait()` completes once the child has ended, with its exit status, or with ECHILD when
// something else reaped it. It never blocks and never polls on a timer: where the system
// has process descriptors (pidfd) the reactor watches the child's, and it becomes readable
// when the child ends; elsewhere the wait listens for SIGCHLD through the signal facility
// and reaps with WNOHANG on each delivery. A wait cut short is simply destroyed, and another
// can be made at any time; all of them complete with the same status.
#pragma once

#include <sys/types.h>

#include <array>
#include <optional>

#include "children/ending.h"
#include "children/exit_status.h"
#include "event_loop/context.h"
#include "event_loop/io_source.h"
#include "event_loop/signal_facility.h"
#include "event_loop/slot_table.h"
#include "io/io_error.h"
#include "io/result.h"
#include "streams/owned_descriptor.h"

namespace tarvel {

class ChildRegistry;

class ChildWait {
 public:
  ChildWait(ChildRegistry& registry, SlotHandle child) noexcept
      : registry_(&registry), child_(child) {}

  Poll<Result<ExitStatus, IoError>> poll(Context& cx);

 private:
  [[nodiscard]] Poll<Result<ExitStatus, IoError>> poll_by_signal(Context& cx);

  ChildRegistry* registry_;
  SlotHandle child_;
  bool by_signal_ = false;
  std::optional<IoSource::Wait> ended_;
  std::optional<SignalStream> notifications_;
  std::optional<SignalWait> notified_;
};

class Child {
 public:
  Child(ChildRegistry& registry, SlotHandle record, pid_t pid,
        std::array<OwnedDescriptor, 3> ends) noexcept
      : registry_(&registry), record_(record), pid_(pid), ends_(std::move(ends)) {}
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // The child is left to the frame, which ends it after the command.
  ~Child();

  // Its process number, which is also its process group's.
  [[nodiscard]] pid_t pid() const noexcept { return pid_; }
  // This process's end of the pipe on the child's standard input, output and error; not open
  // for a stream that got no pipe.
  [[nodiscard]] OwnedDescriptor& input() noexcept { return ends_[0]; }
  [[nodiscard]] OwnedDescriptor& output() noexcept { return ends_[1]; }
  [[nodiscard]] OwnedDescriptor& error_output() noexcept { return ends_[2]; }

  // `co_await` it: the child's exit status once it has ended.
  [[nodiscard]] ChildWait wait() const;
  // `co_await` it: ends the child as the frame would (ending.h) with its own grace, then
  // completes with its status, or with an error when it could not be reaped within the
  // reaping bound after SIGKILL.
  [[nodiscard]] EndChild end() const;

 private:
  void release() noexcept;

  ChildRegistry* registry_;  // null once moved from
  SlotHandle record_;
  pid_t pid_;
  std::array<OwnedDescriptor, 3> ends_;
};

}  // namespace tarvel
