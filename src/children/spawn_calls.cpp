#include "children/spawn_calls.h"

#include "platform/process_calls.h"

namespace tarvel {
namespace {

int spawn(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
          const posix_spawnattr_t* attributes, char* const arguments[], char* const environment[]) {
  return ::posix_spawnp(pid, file, actions, attributes, arguments, environment);
}
int open_process_handle(pid_t pid) { return platform::open_process_handle(pid); }

constinit SpawnCalls g_spawn_calls{spawn, open_process_handle};

}  // namespace

SpawnCalls& spawn_calls() noexcept { return g_spawn_calls; }

}  // namespace tarvel
