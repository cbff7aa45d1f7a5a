// The command run: does what the command line asks for.
//
// A run shows the help (nothing asked, or help asked for the program or for a command),
// shows the version, runs the command of the table that was named, or rejects the
// invocation: the diagnostic goes to standard error and the invalid-invocation verdict to
// standard output. Help and version texts that cannot be written become a `Failure`; an
// undeliverable verdict reports itself and yields 3. A command may suspend, and the race may
// cut it short. Its buffered writers (command/buffered_writer.h) are written here while it
// waits for anything but them, and once it has completed (a flush that fails turns a
// success into that failure); then its verdict is rendered, its failure passed up unchanged.
#pragma once

#include <span>
#include <string_view>

#include "children/registry.h"
#include "command/command.h"
#include "event_loop/task.h"
#include "io/standard_streams.h"
#include "main/run_outcome.h"
#include "verdict/verdict.h"

namespace tarvel {

// `arguments` is the process argument vector, invocation path first; it, the table's rows,
// the streams and the registry of the children a command starts must outlive the task.
[[nodiscard]] Task<RunOutcome> run(std::span<const std::string_view> arguments, CommandTable table,
                                   StandardOutput& out, StandardError& err,
                                   ChildRegistry& children);

}  // namespace tarvel
