#include "main/run_or_interrupted.h"

#include <string>
#include <utility>

#include "io/internal_fault.h"

namespace tarvel {
namespace {

constexpr std::uint8_t k_run_finished = 1u << 0;
constexpr std::uint8_t k_termination_finished = 1u << 1;

RunOutcome map_termination(TerminationOutcome outcome) {
  if (!outcome.ok())
    return Err{Failure::with_context(outcome.error(), "could not install the signal handlers")};
  return Err{terminated_by(outcome.value())};
}

}  // namespace

Failure terminated_by(const char* name) {
  return Failure::from_message(std::string("terminated by ") + name);
}

RunOrInterrupted::RunOrInterrupted(Task<RunOutcome> run, Task<TerminationOutcome> termination,
                                   const CutShort* cut_short) noexcept
    : cut_short_(cut_short) {
  run_.emplace(std::move(run));
  termination_.emplace(std::move(termination));
}

RunOrInterrupted run_or_interrupted(Task<RunOutcome> run, Task<TerminationOutcome> termination,
                                    const CutShort* cut_short) {
  return RunOrInterrupted(std::move(run), std::move(termination), cut_short);
}

void RunOrInterrupted::release() noexcept {
  run_.reset();
  termination_.reset();
}

Poll<RunOutcome> RunOrInterrupted::poll_contender(std::uint32_t index, Context& cx) {
  if (index == 0) {
    Poll<RunOutcome> outcome = run_->poll(cx);
    if (!outcome) return std::nullopt;
    finished_ |= k_run_finished;
    if (cut_short_ != nullptr && cut_short_->happened()) {
      // The signal that cut the write is the outcome; the watcher tells which it was.
      run_.reset();
      return std::nullopt;
    }
    release();
    return outcome;
  }
  Poll<TerminationOutcome> outcome = termination_->poll(cx);
  if (!outcome) return std::nullopt;
  finished_ |= k_termination_finished;
  release();
  return map_termination(*outcome);
}

Poll<RunOutcome> RunOrInterrupted::poll(Context& cx) {
  if (decided_) raise_internal_fault("a finished race was polled");
  const std::uint32_t start = cx.random->index_below(2);
  for (std::uint32_t step = 0; step < 2; ++step) {
    const std::uint32_t index = (start + step) % 2;
    const std::uint8_t bit = index == 0 ? k_run_finished : k_termination_finished;
    if ((finished_ & bit) != 0) continue;
    if (Poll<RunOutcome> outcome = poll_contender(index, cx)) {
      decided_ = true;
      return outcome;
    }
  }
  return std::nullopt;
}

}  // namespace tarvel
