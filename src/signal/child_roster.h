// The children of the run as the signal handlers see them, and the handlers that act on them.
//
// Two things must happen at the moment a signal comes, whatever the loop is doing, and so
// happen in handlers:
//
// Orphans are reaped as they end. Where this process is a subreaper, a descendant whose
// parent ends becomes its child; the command never knows of it, so nothing would wait for it
// and it would stay a zombie until the run ends. The SIGCHLD handler learns the number of
// each ended child without reaping it (waitid with WNOWAIT) and reaps it only when it is not
// a child the registry started or took on: the status of those is the registry's to take
// (children/registry.h). One of those that ended and is not yet collected hides the orphans that
// ended after it from the handler; the registry sweeps them up when it collects it.
//
// The job stops and goes on as one. When this process is stopped by SIGTSTP, SIGTTIN or
// SIGTTOU, each child gets the same signal first (a group of its own by the group, one in
// this process's group by its number), so that a program that handles it (a full-screen
// program restoring the terminal) does what it does under a shell; on SIGCONT each gets
// SIGCONT; and when this process goes on after its stop, or was not stopped at all (the
// kernel discards a stop of an orphaned process group), each gets SIGCONT again, so that no
// child is left stopped while this process runs. SIGSTOP cannot be caught: sent to this process
// alone, it stops this process alone. Sent to the job's process group (a shell's `kill -STOP %1`),
// it stops a child that shares the group too. The SIGCONT that ends any stop continues every child,
// whichever way this process was stopped. Once a termination has been requested the run is ending
// and does not stop (job_control.h), nor do its children.
//
// Changes to the roster are made with those signals blocked (`Blocked`), so a handler never
// sees one half made. It holds up to k_capacity children that may still run; past that a
// start still works, but the child is not stopped with the job, and orphans are no longer
// reaped by the handler until that child is reaped (the registry's own sweeps still reap
// them).
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstddef>

namespace tarvel::child_roster {

inline constexpr std::size_t k_capacity = 1024;

// Blocks SIGCHLD and the job-control signals for its scope.
class Blocked {
 public:
  Blocked() noexcept;
  Blocked(const Blocked&) = delete;
  Blocked& operator=(const Blocked&) = delete;
  ~Blocked();

 private:
  sigset_t previous_;
};

// Installs the handlers, once per process. `reap_orphans`: this process is a subreaper.
void install(bool reap_orphans) noexcept;

// Whether that is the action of the SIGCHLD handler above, for tests that tell it from the
// signal facility's.
[[nodiscard]] bool is_orphan_reaper(const struct sigaction& action) noexcept;

// While no registry is alive the SIGCHLD handler reaps nothing: a test that starts children
// of its own keeps them.
void registry_opened() noexcept;
void registry_closed() noexcept;

// Under `Blocked`. `own_group`: signalled by its group's number, else by its own. False when
// the roster is full: then `left_off_reaped` once the child is reaped.
bool add(pid_t pid, bool own_group) noexcept;
void left_off_reaped() noexcept;
// The child itself was reaped: its number no longer names it, but its group may still have
// processes to stop and continue. Under `Blocked` or not.
void note_reaped(pid_t pid) noexcept;
// Nothing of it is left to signal.
void remove(pid_t pid) noexcept;

// Sends `number` to every child, as the job-control handlers do. Safe in a handler.
void signal_all(int number) noexcept;

// Reaps every ended child that is not on the roster, for the SIGCHLD handler and for the
// registry once it has collected one of its own. Stops at the first that is on the roster.
// Safe in a handler.
void reap_orphans() noexcept;

}  // namespace tarvel::child_roster
