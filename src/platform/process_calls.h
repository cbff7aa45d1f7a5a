// Calls about child processes that not every POSIX system has, each in one portable form.
//
// Where the system has the call (found at configure time by cmake/Platform.cmake) it is used;
// elsewhere, or in a build with TARVEL_PORTABLE_FALLBACKS, the stand-in does what it can, as
// each entry says. Every stand-in is compiled on every system, so that its tests run on
// Linux too.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <vector>

namespace tarvel::platform {

// pidfd_open: a descriptor (close-on-exec) that becomes readable once the process `pid`, a
// child not yet reaped, has ended. Returns -1 with errno set; ENOSYS where the system has no
// such descriptor (the stand-in), and the caller then learns of the end from SIGCHLD.
[[nodiscard]] int open_process_handle(pid_t pid) noexcept;

// posix_spawn_file_actions_addclosefrom_np: no descriptor numbered `lowest` or above reaches
// the program started with `actions`, but those the actions place below it. Where the call
// exists, an action closes them in the child, after the actions added before it. The stand-in
// marks every such descriptor of the calling process close-on-exec instead, at once: call it
// right before the spawn, after the descriptors meant for the child are placed below `lowest`
// by the actions. Returns 0 or an error number, as the posix_spawn calls do.
[[nodiscard]] int close_from_in_child(posix_spawn_file_actions_t* actions, int lowest) noexcept;
// The stand-in: every descriptor from `lowest` up that the listing of /dev/fd shows gets
// FD_CLOEXEC, so the cost follows what is open, not the limit. Where that listing cannot be
// believed (it must show the descriptor that reads it; some systems show only 0, 1 and 2
// without a file system mounted there), every number below the descriptor limit is marked
// instead (at most 65,536 of them; a descriptor above both is beyond its reach).
void mark_close_on_exec_from(int lowest) noexcept;

// PR_SET_CHILD_SUBREAPER: from now on, a descendant whose parent ends becomes a child of this
// process instead of init's, so that this process can reap it. False where the system has no
// such call (the stand-in) or refuses it: an orphan then goes to init, which reaps it.
[[nodiscard]] bool become_child_subreaper() noexcept;

// The children of the calling process (of its one thread), as Linux lists them in
// /proc/self/task/PID/children; false, with `children` empty, where it does not.
[[nodiscard]] bool list_children(std::vector<pid_t>& children);

}  // namespace tarvel::platform
