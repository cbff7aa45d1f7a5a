// The frame every command runs in: the command run races the termination watcher.
//
// It is a race like a command's own (event_loop/race.h): each poll draws which contender
// goes first, so neither can starve the other when both are ready at once. The first to complete
// decides; both contenders are released before the result is mapped, so a command cut short is
// destroyed at its suspension point. A signal becomes the failure "terminated by {name}", an
// install error the failure "could not install the signal handlers: {error}".
//
// A run that completes after one of its writes was cut short by a termination signal
// (main/standard_sink.h) does not decide: whatever it completed with came of the cut, so the
// race goes on until the watcher, which that signal has reached, completes with its name.
#pragma once

#include "event_loop/context.h"
#include "event_loop/race.h"
#include "event_loop/task.h"
#include "main/run_outcome.h"
#include "main/standard_sink.h"
#include "signal/watcher.h"

namespace tarvel {

class RunOrInterrupted {
 public:
  // `cut_short`, when given, tells whether a write of the run was cut short.
  RunOrInterrupted(Task<RunOutcome> run, Task<TerminationOutcome> termination,
                   const CutShort* cut_short = nullptr) noexcept;

  Poll<RunOutcome> poll(Context& cx);

 private:
  // Contender 0 is the run, 1 the watcher; one that has finished is no longer held.
  Contenders<Task<RunOutcome>, Task<TerminationOutcome>> contenders_;
  const CutShort* cut_short_;
  bool decided_ = false;
};

// The failure of a run a termination signal ended: "terminated by {name}".
[[nodiscard]] Failure terminated_by(const char* name);

[[nodiscard]] RunOrInterrupted run_or_interrupted(Task<RunOutcome> run,
                                                  Task<TerminationOutcome> termination,
                                                  const CutShort* cut_short = nullptr);

}  // namespace tarvel
