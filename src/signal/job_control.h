// Job control that ends in a termination.
//
// A background run that reads its terminal, or writes it under `stty tostop`, is sent
// SIGTTIN or SIGTTOU, whose default action stops it. Stopped there, it gets a SIGTERM (with
// the SIGCONT a shell's `kill %1` adds): the termination handler runs, SA_RESTART starts the
// terminal call again, the terminal refuses it again, and the process stops again, for ever,
// where a program without handlers would have died.
//
// So before the frame first touches a terminal, `prepare_terminal_calls` gives SIGTTIN and
// SIGTTOU a handler of their own (without SA_RESTART) that keeps the usual behaviour unless a
// termination has been requested: the process stops exactly as the default action stops it
// (the signal is raised again with the default disposition, so a shell reports the same
// stop), and goes on when continued; the refused call then fails with EINTR and is made
// again, as after any stop. Once a termination has been requested the handler returns at
// once instead, the call fails with EINTR, and its caller ends the run. A disposition
// inherited as ignored is kept: the terminal then lets the write through and fails the read
// with EIO, as it would. It also installs the termination handlers themselves
// (termination_signals.h), since a stop may come with the very first call, before the watcher
// has had its turn; a termination while stopped then ends the run with its report.
//
// Before the first child starts, `prepare_job_control_for_children` does the same, and adds
// SIGTSTP (the terminal's ^Z) to the stops the handler takes, and a handler of SIGCONT: the
// handler of a stop sends the same signal to every child before this process stops, and
// that of SIGCONT continues them, so that the job stops and goes on as one
// (signal/child_roster.h says how, and what SIGSTOP leaves).
//
// Installed once per process and never removed; a program the frame starts gets the default
// disposition of each back.
#pragma once

namespace tarvel {

void prepare_terminal_calls() noexcept;
void prepare_job_control_for_children() noexcept;

}  // namespace tarvel
