// The signals whose disposition the frame changes in its own process, in one list, for
// whatever has to undo or account for those changes. A program a command starts begins with
// every signal at its default, these among them (children/spawn.h).
//
// SIGPIPE and SIGXFSZ are ignored from start-up (main/entry.cpp), so that a write fails with
// EPIPE or EFBIG instead of ending the process, and exec keeps an ignored signal ignored: a
// child that inherited them would never die of writing to a closed pipe. SIGINT, SIGTERM and
// SIGHUP are caught by the termination watcher (watcher.h), SIGTTIN, SIGTTOU, SIGTSTP and SIGCONT
// by the frame's job control, SIGCHLD by the wait for a child where the system has no process
// descriptor (children/), which also gives back its default when the program was started with it
// ignored. A caught signal returns to its default at exec by itself; resetting it for a child
// anyway costs nothing, and keeps this the only list.
#pragma once

#include <signal.h>

#include <array>

namespace tarvel {

inline constexpr std::array<int, 10> k_signals_the_frame_changes = {
    SIGPIPE, SIGXFSZ, SIGINT, SIGTERM, SIGHUP, SIGTTIN, SIGTTOU, SIGTSTP, SIGCONT, SIGCHLD,
};

}  // namespace tarvel
