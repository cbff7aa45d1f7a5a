#include "main/run_or_interrupted.h"

#include <string>
#include <utility>

#include "io/internal_fault.h"

namespace tarvel {
namespace {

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
    : contenders_(std::move(run), std::move(termination)), cut_short_(cut_short) {}

RunOrInterrupted run_or_interrupted(Task<RunOutcome> run, Task<TerminationOutcome> termination,
                                    const CutShort* cut_short) {
  return RunOrInterrupted(std::move(run), std::move(termination), cut_short);
}

Poll<RunOutcome> RunOrInterrupted::poll(Context& cx) {
  if (decided_) raise_internal_fault("a finished race was polled");
  Poll<RunOutcome> result;
  decided_ = contenders_.poll(cx, [&](auto index, auto&& outcome) {
    if constexpr (decltype(index)::value == 0) {
      // After a write the signal cut short, whatever the run completed with came of the cut:
      // the watcher, which that signal has reached, tells which signal it was.
      if (cut_short_ != nullptr && cut_short_->happened()) return false;
      RunOutcome ran = std::forward<decltype(outcome)>(outcome);
      contenders_.release_all();
      result.emplace(std::move(ran));
    } else {
      TerminationOutcome caught = std::forward<decltype(outcome)>(outcome);
      // Both are released before the result is mapped.
      contenders_.release_all();
      result.emplace(map_termination(caught));
    }
    return true;
  });
  return result;
}

}  // namespace tarvel
