// The calls about children whose failure the program turns into values, behind one table so
// that tests can make each of them fail on cue, as event_loop/system_calls.h does for the
// loop's own calls.
//
// The program never changes the table; a test swaps an entry for the duration of a scope with
// `ScopedSpawnCall`, and the original comes back when the scope ends.
#pragma once

#include <sys/types.h>

namespace tarvel {

// Everything a start has made ready for its child (children/spawn.cpp).
struct SpawnPlan;

struct SpawnCalls {
  // Starts the child of a plan: the child routine (children/child_routine.h) where the system
  // has one, posix_spawnp elsewhere. 0 with `pid` set, or the error number; a child that was
  // made but failed before its program ran is told of by the plan.
  int (*start)(SpawnPlan& plan, pid_t* pid);
  // platform::open_process_handle: the process's descriptor, or -1 with errno set.
  int (*open_process_handle)(pid_t pid);
};

[[nodiscard]] SpawnCalls& spawn_calls() noexcept;

// The entry the table starts with (children/spawn.cpp).
[[nodiscard]] int start_planned_child(SpawnPlan& plan, pid_t* pid);

template <class Fn>
class ScopedSpawnCall {
 public:
  ScopedSpawnCall(Fn SpawnCalls::*entry, Fn replacement)
      : entry_(entry), original_(spawn_calls().*entry) {
    spawn_calls().*entry_ = replacement;
  }
  ScopedSpawnCall(const ScopedSpawnCall&) = delete;
  ScopedSpawnCall& operator=(const ScopedSpawnCall&) = delete;
  ~ScopedSpawnCall() { spawn_calls().*entry_ = original_; }

 private:
  Fn SpawnCalls::*entry_;
  Fn original_;
};

}  // namespace tarvel
