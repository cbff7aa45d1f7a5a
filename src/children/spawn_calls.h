// The calls about children whose failure the program turns into values, behind one table so
// that tests can make each of them fail on cue, as event_loop/system_calls.h does for the
// loop's own calls.
//
// The program never changes the table; a test swaps an entry for the duration of a scope with
// `ScopedSpawnCall`, and the original comes back when the scope ends.
#pragma once

#include <spawn.h>
#include <sys/types.h>

namespace tarvel {

struct SpawnCalls {
  // posix_spawnp(3): 0, or the error number.
  int (*spawn)(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
               const posix_spawnattr_t* attributes, char* const arguments[],
               char* const environment[]);
  // platform::open_process_handle: the process's descriptor, or -1 with errno set.
  int (*open_process_handle)(pid_t pid);
};

[[nodiscard]] SpawnCalls& spawn_calls() noexcept;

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
