// A command of the program: its row in the command table and the context it runs in.
//
// A command is one coroutine. It gets a `CommandContext` (its arguments, the standard
// streams, reads, writes and waits through the loop, the programs it starts) and completes with its
// verdict, which the frame renders, with its exit code alone when its output is data, or with a
// `Failure`, which the entry point reports. It may suspend on I/O and time as often as it
// likes: the frame races it against the termination watcher and destroys it at its
// suspension point when a signal wins, and an operation that never has to suspend yields
// to the loop often enough for a signal to win (event_loop/fairness.h), so a command needs
// no code of its own to be cut short. It races its own operations with `first_of`, runs
// several to the end with `all_of`, gives one a deadline with `with_timeout` or
// `with_deadline`, and runs tasks beside itself in a scope (`CommandIo::scope`;
// event_loop/first_of.h, all_of.h, with_timeout.h, task_scope.h), which this header brings
// along. Its row names it, describes it in one line for the help, declares the
// flags, options and positionals it takes, and points to its coroutine; the scan, the help
// and the dispatch read the table, so adding a command changes none of them.
#pragma once

#include <span>
#include <variant>

#include "cli/command_definition.h"
#include "cli/scan.h"
#include "command/buffered_writer.h"
#include "command/child_io.h"
#include "command/command_arguments.h"
#include "command/command_io.h"
#include "command/line_reader.h"
#include "event_loop/all_of.h"
#include "event_loop/descriptor.h"
#include "event_loop/first_of.h"
#include "event_loop/task.h"
#include "event_loop/with_timeout.h"
#include "io/failure.h"
#include "io/result.h"
#include "io/standard_streams.h"
#include "io/system_error.h"
#include "io/try.h"
#include "verdict/verdict.h"

namespace tarvel {

// The exit code of a command whose output is data: it ends the run with no line of its
// own after the data.
struct ExitWith {
  ExitCode code;
};

// What a command that did not fail completes with; a `Verdict` and a `Rejection` convert to it.
using Completion = std::variant<Verdict, ExitWith, Rejection>;
using CommandOutcome = Result<Completion, Failure>;

// A command's context is both halves: what it was given (command_arguments.h) and its I/O
// (command_io.h), each a concept of its own, so neither grows into the other.
class CommandContext : public CommandArguments, public CommandIo {
 public:
  // `declared` and `chosen` must outlive the context; `children` is the frame's.
  CommandContext(const cli::CommandSpec& declared, const cli::CommandChosen& chosen,
                 StandardOutput& out, StandardError& err, ChildRegistry& children) noexcept
      : CommandArguments(declared, chosen), CommandIo(out, err, children) {}
};

using CommandRun = Task<CommandOutcome> (*)(CommandContext& context);

struct Command {
  cli::CommandSpec declared;  // what the command line knows of it
  CommandRun run;
};

// The rows in the order the help lists them.
using CommandTable = std::span<const Command>;

}  // namespace tarvel
