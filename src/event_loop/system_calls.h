// The system calls whose failure the program turns into values or faults, behind one
// table so that tests can make each of them fail on cue.
//
// The program never changes the table; a test swaps an entry for the duration of a scope
// with `ScopedSystemCall` and the original comes back when the scope ends.
#pragma once

#include <signal.h>
#include <sys/types.h>

namespace tarvel {

#if !defined(TARVEL_REACTOR_EPOLL) && !defined(TARVEL_REACTOR_POLL)
#error "the build names the reactor's poller: TARVEL_REACTOR_EPOLL or TARVEL_REACTOR_POLL"
#endif

struct SystemCalls {
  // The reactor's own descriptors, which only its poller's kind of build makes.
#ifdef TARVEL_REACTOR_EPOLL
  int (*create_epoll)(int flags);
  int (*create_eventfd)(unsigned int initial, int flags);
#else
  int (*create_wake_pipe)(int descriptors[2], int flags);
#endif
  // The signal facility's wake-up channel.
  int (*create_pipe)(int descriptors[2], int flags);
  int (*change_action)(int number, const struct sigaction* action, struct sigaction* previous);
  // open(2) without a mode: how a descriptor stream reopens what a descriptor names.
  int (*open_file)(const char* path, int flags);
  // open(2) with the mode a created file gets: how a command opens a path.
  int (*open_path)(const char* path, int flags, mode_t mode);
};

[[nodiscard]] SystemCalls& system_calls() noexcept;

template <class Fn>
class ScopedSystemCall {
 public:
  ScopedSystemCall(Fn SystemCalls::*entry, Fn replacement)
      : entry_(entry), original_(system_calls().*entry) {
    system_calls().*entry_ = replacement;
  }
  ScopedSystemCall(const ScopedSystemCall&) = delete;
  ScopedSystemCall& operator=(const ScopedSystemCall&) = delete;
  ~ScopedSystemCall() { system_calls().*entry_ = original_; }

 private:
  Fn SystemCalls::*entry_;
  Fn original_;
};

}  // namespace tarvel
