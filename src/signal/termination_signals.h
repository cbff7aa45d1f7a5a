// SIGINT, SIGTERM and SIGHUP as the frame catches them, for code that must know of them
// without the watcher: a write of the frame that is about to wait for a reader, and the
// job-control handlers (job_control.h).
//
// `catch_termination_signals` installs the three handlers exactly as the watcher's streams
// do (the signal facility installs each once and remembers the outcome, so the watcher later
// finds them in place) and unblocks the three in the signal mask, so that a mask inherited
// with them blocked cannot hold a cancellation back. `termination_requested` says whether any
// of them has been delivered since; it never forgets, because every delivery ends the run.
#pragma once

#include "io/result.h"

namespace tarvel {

[[nodiscard]] IoStatus catch_termination_signals();
// Safe in a signal handler.
[[nodiscard]] bool termination_requested() noexcept;
// Unblocks the three in the process's signal mask.
void unblock_termination_signals() noexcept;

}  // namespace tarvel
