// The frame every command runs in: the command run races the termination watcher.
//
// Each poll draws which contender goes first, so neither can starve the other when both
// are ready at once. The first to complete decides; both contenders are released before
// the result is mapped, so a command cut short is destroyed at its suspension point.
// A signal becomes the failure "terminated by {name}", an install error the failure
// "could not install the signal handlers: {error}".
#pragma once

#include <cstdint>
#include <optional>

#include "event_loop/context.h"
#include "event_loop/task.h"
#include "main/run_outcome.h"
#include "signal/watcher.h"

namespace tarvel {

class RunOrInterrupted {
 public:
  RunOrInterrupted(Task<RunOutcome> run, Task<TerminationOutcome> termination) noexcept;

  Poll<RunOutcome> poll(Context& cx);

 private:
  [[nodiscard]] Poll<RunOutcome> poll_contender(std::uint32_t index, Context& cx);
  void release() noexcept;

  std::optional<Task<RunOutcome>> run_;
  std::optional<Task<TerminationOutcome>> termination_;
  std::uint8_t finished_ = 0;
};

[[nodiscard]] RunOrInterrupted run_or_interrupted(Task<RunOutcome> run,
                                                  Task<TerminationOutcome> termination);

}  // namespace tarvel
