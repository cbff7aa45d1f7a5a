// Starting a program as a child process, in one call that either starts it or says why not.
//
// The child runs `program.name` (searched in this process's PATH unless it holds a '/') with
// its arguments and environment, in its working directory, in the process group `ChildGroup`
// says (by default one of its own, numbered as the child), with an empty signal mask and
// every signal at its default disposition, none ignored, and with no descriptor but its
// three standard ones, each set up as the program asks.
//
// On Linux the child runs steps of its own before the exec (children/child_routine.h): it
// gets SIGKILL when this process ends, however it ends (kill -9, a crash, a supervisor's
// timeout), and what it does before the exec is exactly what is listed there. The portable
// start is posix_spawnp: there a child outlives this process when this process is killed
// outright (what the frame's ending would have done is not done), and the C library may
// leave its own internal signals ignored in the child.
//
// A program that cannot be executed (missing, not executable, not a program) is reported as
// its own error, before any child is left to exit 127: that error, or that of a pipe, of a
// stream or of the working directory, is the failure, and then nothing is left open or
// running. That report rides on the child sharing memory with this process until the exec:
// under an emulator that turns it into a plain fork (valgrind, qemu-user), a program that
// cannot be executed shows as a child exiting 127. The call returns once the child has
// executed the program or failed to: it cannot be cut short (every signal is held back
// meanwhile, and taken after), which matters only where exec itself waits (a program on a
// file system that does not answer).
#pragma once

#include <sys/types.h>

#include <array>
#include <optional>

#include "children/program.h"
#include "io/io_error.h"
#include "io/result.h"

namespace tarvel {

// The process group the child starts in, and the terminal it is given.
struct ChildGroup {
  // True: a group of its own, numbered as the child (what every start of a command gets, so
  // that the frame can end the child and whatever it starts by the group's number). False:
  // this process's group, which the child then shares with it; the frame's ending signals a
  // group, so such a child is for code that ends it by its process number.
  bool own_group = true;
  // With `own_group`: the descriptor of a terminal whose foreground process group the new
  // group becomes (tcsetpgrp) before the program runs, so that it can read and write that
  // terminal without being stopped. The caller gives the foreground back itself once the
  // child is done. Nothing: the terminal's foreground stays as it is.
  std::optional<int> foreground_of = std::nullopt;
};

struct SpawnedProcess {
  pid_t pid = -1;
  // This process's end of each stream the program gave a pipe, -1 for the others; each is
  // close-on-exec and its description non-blocking.
  std::array<int, 3> ends{-1, -1, -1};
};

struct SpawnFailure {
  IoError error;
  // The working directory could not be changed to: the error is that of the change.
  bool in_working_directory = false;
};

// Whether the start runs its own steps in the child (children/child_routine.h), so that the
// child dies with this process and starts with no signal ignored, glibc's internal ones
// included. False in the portable start (posix_spawnp), where a child outlives this process
// when it is killed outright, and the C library's internal signals may start ignored.
[[nodiscard]] bool children_die_with_this_process() noexcept;

[[nodiscard]] Result<SpawnedProcess, SpawnFailure> spawn_process(const Program& program,
                                                                 const ChildGroup& group = {});

}  // namespace tarvel
