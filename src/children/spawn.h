// Starting a program as a child process, in one call that either starts it or says why not.
//
// The child runs `program.name` (searched in PATH unless it holds a '/') with its arguments
// and this process's environment, in a process group of its own (its number is the child's)
// or this process's one (`ChildGroup`),
// with an empty signal mask and the default disposition of every signal the frame changed
// (signal/frame_signals.h), and with no descriptor but its three standard ones, each set up as
// the program asks. posix_spawnp reports a program that cannot be executed (missing, not
// executable, not a program) as its own error, before any child is left to exit 127: that
// error, or that of a pipe or file action, is the failure, and then nothing is left open or
// running. That report rides on the C library's spawn sharing memory with its child until
// the exec (glibc, and the BSDs' vfork): under an emulator that turns it into a plain fork
// (valgrind, qemu-user), a program that cannot be executed shows as a child exiting 127. The
// call returns once the child has executed the program or failed to: it cannot be cut short,
// which matters only where exec itself waits (a program on a file system that does not
// answer).
#pragma once

#include <sys/types.h>

#include <array>

#include "children/program.h"
#include "io/io_error.h"
#include "io/result.h"

namespace tarvel {

// The process group the child starts in.
struct ChildGroup {
  // True: a group of its own, numbered as the child, so that the frame can end the child and
  // whatever it starts by the group's number. False: this process's group, which the child
  // then shares with it: such a child is ended by its own number.
  bool own_group = true;
};

struct SpawnedProcess {
  pid_t pid = -1;
  // This process's end of each stream the program gave a pipe, -1 for the others; each is
  // close-on-exec and its description non-blocking.
  std::array<int, 3> ends{-1, -1, -1};
};

[[nodiscard]] Result<SpawnedProcess, IoError> spawn_process(const Program& program,
                                                            const ChildGroup& group = {});

}  // namespace tarvel
