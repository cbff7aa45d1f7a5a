#include "children/child_routine.h"

#ifdef TARVEL_HAVE_CHILD_ROUTINE

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace tarvel {
namespace {

// The kernel's signal set is 64 bits on every architecture but MIPS (128).
constexpr std::size_t k_kernel_sigset_bytes = (NSIG - 1) / 8;

// The steps touch no more than this; the sanitizers' runtimes are kept out of them.
constexpr std::size_t k_stack_bytes = std::size_t{64} * 1024;

// The stops a terminal sends a job.
constexpr int k_stops[] = {SIGTSTP, SIGTTIN, SIGTTOU};

struct Shared {
  const ChildSteps* steps;
  ChildReport* report;
};

#if defined(__clang__) || defined(__GNUC__)
#define TARVEL_CHILD_ROUTINE __attribute__((no_sanitize("address", "undefined"), noinline))
#else
#define TARVEL_CHILD_ROUTINE
#endif

[[noreturn]] TARVEL_CHILD_ROUTINE void fail(ChildReport* report, ChildReport::Step step,
                                            int error) {
  volatile ChildReport* shared = report;
  shared->error = error;
  shared->step = step;
  ::_exit(127);
}

// Runs in the child, on its own stack, for a stop that comes between its last steps and the
// exec; the stop is this process's too, and comes to the child again once the start is over.
extern "C" TARVEL_CHILD_ROUTINE void discard_stop(int) {}

// Async-signal-safe only: no allocation, no lock, nothing of the C library that keeps state
// beyond errno (which is this process's thread's: its value here is of no one's concern).
extern "C" TARVEL_CHILD_ROUTINE int child_routine(void* argument) {
  const Shared& shared = *static_cast<const Shared*>(argument);
  const ChildSteps& steps = *shared.steps;
  ChildReport* report = shared.report;

  // A zeroed kernel sigaction is SIG_DFL with no flags and an empty mask, whatever the
  // architecture lays out in it. The C library refuses its own two signals; the kernel
  // refuses only SIGKILL and SIGSTOP, which are default anyway.
  const unsigned char default_action[64] = {};
  for (int number = 1; number < NSIG; ++number) {
    (void)::syscall(SYS_rt_sigaction, number, default_action, nullptr, k_kernel_sigset_bytes);
  }
  // A stop that reaches the child before its exec (^Z to the job, which a child in this
  // process's group shares) would stop it while this process waits for the exec, which
  // nothing can end but SIGKILL: the job would hang, neither stopped nor going. Ignored,
  // the stops pending now are discarded; this process got them too, and passes them on to
  // the child once the start is over (child_roster.h).
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  for (const int number : k_stops) (void)::sigaction(number, &ignore, nullptr);

  (void)::prctl(PR_SET_PDEATHSIG, SIGKILL, 0UL, 0UL, 0UL);
  // The parent ended before the signal was set: it would never come.
  if (::getppid() != steps.parent) ::_exit(127);

  if (steps.own_group && ::setpgid(0, 0) != 0) fail(report, ChildReport::Step::Group, errno);
  if (steps.foreground_of >= 0 && ::tcsetpgrp(steps.foreground_of, ::getpid()) != 0) {
    fail(report, ChildReport::Step::Terminal, errno);
  }

  for (int slot = 0; slot < 3; ++slot) {
    const int source = steps.sources[slot];
    if (source == k_stream_kept) continue;
    int placed = 0;
    if (source == k_stream_from_output) {
      placed = ::dup2(1, slot);
    } else if (source == slot) {
      // dup2 onto itself would keep its close-on-exec flag.
      placed = ::fcntl(slot, F_SETFD, 0);
    } else {
      placed = ::dup2(source, slot);
    }
    if (placed < 0) fail(report, ChildReport::Step::Streams, errno);
  }

  if (steps.working_directory != nullptr && ::chdir(steps.working_directory) != 0) {
    fail(report, ChildReport::Step::Directory, errno);
  }

  if (steps.close_by_range) {
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, 3U, ~0U, 0U) != 0) {
      fail(report, ChildReport::Step::Descriptors, errno);
    }
#endif
  } else {
    for (std::size_t index = 0; index < steps.to_close_count; ++index) {
      (void)::close(steps.to_close[index]);
    }
  }

  // The program must find the stops at their default and the mask empty, but a stop taken
  // by default before the exec has happened, in the window between the two or on the way
  // back from a path that failed, would hang the job as above. Caught, a stop still does
  // nothing here, and the exec itself puts every caught signal back to its default at the
  // moment the program starts: there is no window.
  struct sigaction discard = {};
  discard.sa_handler = discard_stop;
  discard.sa_flags = SA_RESTART;
  for (const int number : k_stops) (void)::sigaction(number, &discard, nullptr);
  const unsigned char empty_set[16] = {};
  (void)::syscall(SYS_rt_sigprocmask, SIG_SETMASK, empty_set, nullptr, k_kernel_sigset_bytes);

  bool refused = false;
  int error = ENOENT;
  for (const char* const* path = steps.paths; *path != nullptr; ++path) {
    ::execve(*path, steps.argv, steps.environment);
    error = errno;
    if (error == EACCES) {
      refused = true;
    } else if (error != ENOENT && error != ENOTDIR && error != ESTALE && error != ENODEV &&
               error != ETIMEDOUT) {
      fail(report, ChildReport::Step::Program, error);
    }
  }
  fail(report, ChildReport::Step::Program, refused ? EACCES : error);
}

}  // namespace

bool kernel_closes_ranges() noexcept {
#ifdef SYS_close_range
  // Closes the one number that is never open; a kernel without the call says ENOSYS.
  static const bool closes = ::syscall(SYS_close_range, ~0U, ~0U, 0U) == 0;
  return closes;
#else
  return false;
#endif
}

int start_child_routine(const ChildSteps& steps, pid_t& pid, ChildReport& report) {
  void* stack = ::mmap(nullptr, k_stack_bytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return errno;
  // Every signal blocked, the C library's own included: a handler of this process must never
  // run in the child, which shares its memory, before the child has set them all to default.
  unsigned char every[16];
  unsigned char before[16] = {};
  for (unsigned char& byte : every) byte = 0xff;
  (void)::syscall(SYS_rt_sigprocmask, SIG_SETMASK, every, before, k_kernel_sigset_bytes);

  report = ChildReport{};
  Shared shared{&steps, &report};
  const pid_t made = ::clone(child_routine, static_cast<char*>(stack) + k_stack_bytes,
                             CLONE_VM | CLONE_VFORK | SIGCHLD, &shared);
  const int clone_error = errno;

  (void)::syscall(SYS_rt_sigprocmask, SIG_SETMASK, before, nullptr, k_kernel_sigset_bytes);
  (void)::munmap(stack, k_stack_bytes);
  if (made < 0) return clone_error;
  pid = made;
  // What the child wrote before it exited; the compiler cannot know that clone let it.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (static_cast<volatile ChildReport&>(report).step != ChildReport::Step::None) {
    // It has exited 127 by now, or is about to.
    int status = 0;
    while (::waitpid(made, &status, 0) < 0 && errno == EINTR) {
    }
  }
  return 0;
}

}  // namespace tarvel

#else

#include <cerrno>

namespace tarvel {

bool kernel_closes_ranges() noexcept { return false; }

// Never called: the start goes through posix_spawnp where there is no child routine.
int start_child_routine(const ChildSteps&, pid_t&, ChildReport&) { return ENOSYS; }

}  // namespace tarvel

#endif
