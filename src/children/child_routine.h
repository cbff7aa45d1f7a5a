// The child's side of a start on Linux: a process made with clone(CLONE_VM | CLONE_VFORK)
// on a stack of its own, which runs a few async-signal-safe steps and then executes the
// program, while this process waits until it has executed it or failed to.
//
// Everything the steps read is made before, in this process (children/spawn.cpp): the
// argument and environment vectors, every path the program is tried at, the descriptors to
// close where the kernel cannot close a range. The child shares this process's memory until
// the exec, so it allocates nothing, takes no lock and reads no directory; what failed, and
// how, it writes into `ChildReport` before it exits 127, and the caller reaps it.
//
// The steps, in order, with every signal blocked from before the clone:
//   1. every signal's disposition to its default, through the raw call, so that none is left
//      ignored or caught, the C library's own internal signals included; but SIGTSTP,
//      SIGTTIN and SIGTTOU ignored, so that a stop pending or sent before the exec is
//      discarded rather than stopping the child while this process waits for it;
//   2. the parent-death signal (SIGKILL), then the check that the parent is still the process
//      that started it (else it exits at once): from then on the child dies with this
//      process, however this process ends. The kernel ties the signal to the thread that
//      made the child, which for the frame is its only thread. A program that is set-user-ID,
//      set-group-ID or has file capabilities loses it at its exec;
//   3. the process group (`ChildSteps::own_group`) and the terminal's foreground
//      (`ChildSteps::foreground_of`), while SIGTTOU is still blocked, so that a group in the
//      background may take the foreground;
//   4. the three standard streams, each placed on its number;
//   5. the working directory;
//   6. every descriptor above 2 closed: close_range where the kernel has it, else the list;
//   7. the three stops caught by a handler that does nothing, then the signal mask emptied:
//      the exec puts a caught signal back to its default, so the program starts with the
//      stops at their default while none can stop the child before it;
//   8. the exec, at each path in turn as the PATH search of the C library's exec tries them
//      (EACCES is remembered and wins over a later ENOENT; an error other than those that say
//      "not here" ends the search).
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace tarvel {

// What a slot of `ChildSteps::sources` holds besides a descriptor to place there.
inline constexpr int k_stream_kept = -1;         // this process's own, left as it is
inline constexpr int k_stream_from_output = -2;  // a copy of the child's standard output

struct ChildSteps {
  pid_t parent = -1;
  char* const* argv = nullptr;
  char* const* environment = nullptr;
  // Where the program is tried, in order; null-terminated.
  const char* const* paths = nullptr;
  // For each standard stream: the descriptor placed on it (its own number: it is only made
  // inheritable), k_stream_kept or k_stream_from_output.
  int sources[3] = {k_stream_kept, k_stream_kept, k_stream_kept};
  // Null: this process's.
  const char* working_directory = nullptr;
  // True: a group of its own, numbered as the child; false: this process's group.
  bool own_group = true;
  // A terminal descriptor whose foreground the child's group becomes; -1: none.
  int foreground_of = -1;
  // Where close_range is missing: every descriptor above 2 this process had open.
  const int* to_close = nullptr;
  std::size_t to_close_count = 0;
  bool close_by_range = true;
};

struct ChildReport {
  enum class Step { None, Group, Terminal, Streams, Directory, Descriptors, Program };
  Step step = Step::None;
  int error = 0;
};

// Whether the kernel closes a range of descriptors in one call (close_range, Linux 5.9);
// asked once.
[[nodiscard]] bool kernel_closes_ranges() noexcept;

// Starts the child: 0 with `pid` set and `report` as the child left it (Step::None once the
// program runs; otherwise the child has exited 127, and is reaped here before this returns),
// or the error number of a child that could not be made.
[[nodiscard]] int start_child_routine(const ChildSteps& steps, pid_t& pid, ChildReport& report);

}  // namespace tarvel
