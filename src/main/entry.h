// The process shell: start-up fixes, the containment region and the one failure report.
//
// `run_program` builds the event loop, runs the race to completion, shuts the loop down
// and turns the outcome into the exit code. A failure, wherever it arose, is written
// here and only here: one fixed line on standard output for the caller, the detail on
// standard error, exit code 3. An internal fault is reported the same way, after its own
// diagnostic, with the detail "panicked; details above".
#pragma once

#include <span>
#include <string_view>

#include "children/registry.h"
#include "command/command.h"
#include "event_loop/task.h"
#include "io/exit_code.h"
#include "io/standard_streams.h"
#include "main/run_outcome.h"
#include "main/standard_sink.h"

namespace tarvel {

// Gives the process's standard streams the program's own sinks (main/standard_sink.h), whose
// writes never wait where a termination signal cannot end them. Opens the null device on any
// of descriptors 0, 1 and 2 that is closed, so that a closed stream swallows output instead
// of failing; an open descriptor, even one that cannot be
// written (O_PATH), is kept. Ignores SIGPIPE and SIGXFSZ, so that writing to a pipe without
// a reader or past the file-size limit fails with EPIPE or EFBIG and is reported instead of
// ending the process. Also makes memory exhaustion abort at once. Returns false when the
// null device cannot be opened for a closed descriptor, after writing the failure report
// for it on whichever of stdout and stderr is open; the process then exits with
// EXIT_FAILURE_CODE and runs nothing else.
[[nodiscard]] bool prepare_process() noexcept;

// Writes the failure report for `detail`; every write error inside it is ignored. When
// standard output stopped mid-line (a command's data), a newline goes before its line. After
// a write the signal cut short, the rest of that text is dropped, and the report's lines go
// as far as their descriptors take them at once (main/standard_sink.h).
void report_failure(std::string_view detail, StandardOutput& out, StandardError& err,
                    CutShort& cut_short);

// Builds the event loop and races `run` against the termination watcher on it, then ends on
// the same loop every child of `children` that still runs (children/ending.h), before the
// report. The task is polled only once the loop is running; it never is when the loop
// cannot be built. `cut_short` is what the sinks of `out` and `err` mark when a signal cuts
// a write short.
[[nodiscard]] ExitCode run_program(Task<RunOutcome> run, ChildRegistry& children,
                                   StandardOutput& out, StandardError& err, CutShort& cut_short);

// The whole program over an argument vector, a command table and the process's standard
// streams.
[[nodiscard]] ExitCode run_program(std::span<const std::string_view> arguments, CommandTable table);

// What `main` does with the process's arguments and a command table: the start-up fixes,
// the whole program, and the last flush of standard output. Returns the exit code.
[[nodiscard]] int run_main(int argc, char** argv, CommandTable table);

}  // namespace tarvel
