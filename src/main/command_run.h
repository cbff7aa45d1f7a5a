// The command run: does what the command line asks for.
//
// With no command yet, a run either shows the help (nothing asked, or help asked), shows
// the version, or rejects the invocation: the diagnostic goes to standard error and the
// invalid-invocation verdict to standard output. Help and version texts that cannot be
// written become a `Failure`; an undeliverable verdict reports itself and yields 3.
// New commands are dispatched here; they may suspend, and the race may cut them short.
#pragma once

#include <span>
#include <string_view>

#include "event_loop/task.h"
#include "io/standard_streams.h"
#include "main/run_or_interrupted.h"

namespace tarvel {

inline constexpr const char* k_invalid_invocation_message =
    "The invocation is invalid. Correct the command line against the usage on stderr and retry.";

// `arguments` is the process argument vector, invocation path first; it and the streams
// must outlive the task.
[[nodiscard]] Task<RunOutcome> run(std::span<const std::string_view> arguments, StandardOutput& out,
                                   StandardError& err);

}  // namespace tarvel
