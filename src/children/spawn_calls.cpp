/*
 * Keeps one process-wide table, handed out by reference so that a swapped entry takes effect.
 */
#include "children/spawn_calls.h"

#include "platform/process_calls.h"

namespace tarvel {
namespace {

int open_process_handle(pid_t pid) { return platform::open_process_handle(pid); }

// Constant-initialized, so even another file's static initializer finds it filled.
constinit SpawnCalls g_spawn_calls{start_planned_child, open_process_handle};

}  // namespace

SpawnCalls& spawn_calls() noexcept { return g_spawn_calls; }

}  // namespace tarvel
