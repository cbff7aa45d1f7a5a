// Replacements for the entries of the system call table, for tests that make a call fail
// on cue with `ScopedSystemCall`.
#pragma once

#include <fcntl.h>
#include <signal.h>

#include <cerrno>
#include <cstring>

#include "event_loop/system_calls.h"

namespace tarvel::testing {

// Fails with EMFILE, as a process out of descriptors sees it; it takes the shape of
// whichever entry it replaces.
template <class... Parameters>
int fail_with_emfile(Parameters...) {
  errno = EMFILE;
  return -1;
}

// open(2) on a system without /proc: every path under it is missing, the others open.
inline int open_without_proc(const char* path, int flags) {
  if (std::strncmp(path, "/proc/", 6) == 0) {
    errno = ENOENT;
    return -1;
  }
  return ::open(path, flags);
}

// Makes the first of the reactor's own descriptors fail with EMFILE, whichever poller the
// build has: the epoll descriptor, or the self-pipe.
class ReactorCannotStart {
 public:
  ReactorCannotStart() = default;

 private:
#ifdef TARVEL_REACTOR_EPOLL
  ScopedSystemCall<int (*)(int)> failing_{&SystemCalls::create_epoll, fail_with_emfile<int>};
#else
  ScopedSystemCall<int (*)(int*, int)> failing_{&SystemCalls::create_wake_pipe,
                                                fail_with_emfile<int*, int>};
#endif
};

// Calls of `refuse_sighup` since the process started; each test that counts them runs in a
// fresh process.
inline int g_change_action_calls = 0;

enum class SighupRefusal {
  InstallOnly,     // reading the current action still works
  ReadAndInstall,  // every sigaction call for SIGHUP fails
};

// Fails sigaction for SIGHUP with EPERM, as a sandbox that forbids the signal does; every
// other number gets the real call.
template <SighupRefusal refusal>
int refuse_sighup(int number, const struct sigaction* action, struct sigaction* previous) {
  ++g_change_action_calls;
  const bool refused =
      number == SIGHUP && (refusal == SighupRefusal::ReadAndInstall || action != nullptr);
  if (refused) {
    errno = EPERM;
    return -1;
  }
  return ::sigaction(number, action, previous);
}

}  // namespace tarvel::testing
