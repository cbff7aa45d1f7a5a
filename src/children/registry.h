// The children of a run, held by the frame rather than by the command that started them.
//
// The frame makes one registry before the race and keeps it until the process exits, so it
// outlives the command, which a termination signal destroys at its suspension point, and every
// handle the command held (child.h). Each child the command starts gets a record here: its
// process (whose number is also its process group's), its process descriptor where the system
// has one, how it ended once reaped, and how far ending it has gone. After the race the frame
// ends whatever still runs (ending.h): the command's outcome does not wait for that, but the
// process does not exit before it.
//
// A child starts in a process group of its own, except while this process is in the
// foreground of its controlling terminal, where the start is the child routine of Linux
// (child_routine.h): then it starts in this process's group, the shell's job, so that the terminal
// treats it as the shell treats every process of a job. ^C and ^Z reach it as they reach this
// process, `fg`, `bg` and `kill %1` address both, and it reads and writes the terminal as it would
// under the shell, where in a group of its own its first read would stop it for good (no shell
// knows of its group, so none would ever give it the terminal). Handing the terminal's foreground
// to its group instead would take the terminal from this process and from the other processes of
// the job (a pager after a pipe), would keep ^C from this process, and would need giving back on
// every way out, SIGKILL included. The cost: the job's group is not the frame's to signal, so such
// a child is signalled by its own number, and what it starts is reached by the terminal's own
// signals, which go to the whole group, and through the subreaper below; where there is no
// subreaper, a process it started that outlives it is beyond reach. With the portable start,
// which cannot keep a stop from the child before its exec, every child has a group of its
// own: the stops and continues are passed on to it (child_roster.h), but a read of the
// terminal stops it, as before.
//
// Reaping of the registry's children happens here and only here (`collect`), by the child's
// number and, where this process is a subreaper (platform/process_calls.h), by its group's, so
// that a grandchild orphaned inside the group is reaped too. An orphan adopted from anywhere
// else is reaped by the SIGCHLD handler as it ends (child_roster.h), which never takes the
// status of a child on the registry; and once the command is over, `take_on_orphans` gives
// each child of this process that the registry does not hold yet a record of its own, so
// that the frame's ending ends it as well. A record stays while its handle holds it or while
// its group may still have a member; then it is forgotten. A group is signalled by its
// number, which names it while the child is unreaped or a member is left; once the group is
// known to be empty it is never signalled again. Without a subreaper, the last member of a
// group may end unseen (init reaps it), and a signal after that could reach a new group of
// that number, should the system have handed the number out again meanwhile.
//
// The first start makes the process ready for children, once: SIGCHLD gets its default
// disposition back if the program was started with it ignored (children would be reaped by
// the kernel, their statuses lost), and the process becomes a subreaper where it can. Every
// start installs the termination watcher's handlers before the child exists, as the watcher
// would (signal/termination_signals.h): a signal that comes before the watcher's first turn
// is then seen and ends the run with its report and the child with it, where its default
// action would kill this process and leave the child running.
//
// Should the registry end with a child still running (an internal fault unwound past the
// ending stage), its destructor sends SIGKILL to every group that may have a member, and
// waits for none of them.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <vector>

#include "children/exit_status.h"
#include "children/program.h"
#include "event_loop/io_source.h"
#include "event_loop/slot_table.h"
#include "io/failure.h"
#include "io/result.h"
#include "io/standard_streams.h"
#include "io/system_error.h"
#include "streams/stream_table.h"

namespace tarvel {

class Child;

struct ChildRecord {
  using Clock = std::chrono::steady_clock;

  pid_t pid = -1;  // and its process group, with `own_group`
  // False: it shares this process's group and is signalled by its own number alone.
  bool own_group = true;
  bool on_roster = false;  // child_roster.h
  bool left_off = false;   // started while the roster was full
  // The process descriptor, open until the child is reaped; -1 where there is none.
  int exit_handle = -1;
  // That descriptor as the reactor watches it, while a handle may wait on it.
  std::optional<IoSource> exit_source;
  std::optional<ExitStatus> status;  // once reaped
  bool lost = false;                 // reaped by someone else: no status to be had
  bool group_empty = false;          // no process of its group is left, not even a zombie
  bool held = true;                  // a handle holds it
  std::chrono::nanoseconds grace{};
  std::optional<Clock::time_point> asked_to_end;  // when SIGTERM went to its group
  std::optional<Clock::time_point> killed;        // when SIGKILL did

  [[nodiscard]] bool reaped() const noexcept { return status.has_value() || lost; }
};

class ChildRegistry {
 public:
  using Clock = ChildRecord::Clock;

  // After SIGKILL, how long the ending waits for a group's last processes to be reaped. A
  // killed process outlasts it only in a wait the kernel does not interrupt (a file system
  // that does not answer); it is left to init then.
  static constexpr std::chrono::milliseconds k_reaping_bound{1000};

  ChildRegistry() noexcept;
  ChildRegistry(const ChildRegistry&) = delete;
  ChildRegistry& operator=(const ChildRegistry&) = delete;
  ~ChildRegistry();

  // Starts the program (spawn.h) and returns its handle, or the error "could not run
  // 'NAME': " and the OS text, the name shown escaped; when the working directory refused the
  // child, "could not change to directory 'DIR' for 'NAME': " and the OS text. This process's end
  // of each pipe is adopted by `streams`, where the command's reads and writes find it. When the
  // child writes this process's standard output itself (inherited, or given descriptor 1), what
  // `out` holds is written first, and `out` counts as ending mid-line from then on, since the frame
  // cannot see what the child wrote: a verdict or report after it starts a line of its own.
  [[nodiscard]] Result<Child, SystemError> start(const Program& program, StreamTable& streams,
                                                 StandardOutput& out);

  // Whether a child may still run, or a process of its group; reaps what has ended first.
  [[nodiscard]] bool any_running() { return records_ && any_record_running(); }
  // Whether the orphans of the children's groups come to this process (it became a
  // subreaper at the first start), so that their ends are seen and they are reaped here.
  [[nodiscard]] bool reaps_orphans() const noexcept { return subreaper_; }

  // What the handles, their waits and the ending use.
  [[nodiscard]] ChildRecord* find(SlotHandle child) noexcept {
    return records_ ? records_->find(child) : nullptr;
  }
  // Reaps the child if it has ended, and the ended processes of its group that came to this
  // process, and learns whether its group is empty once the child is reaped.
  void collect(ChildRecord& record) noexcept;
  // SIGTERM to the group, then SIGCONT, so that a stopped process gets it too; once.
  void ask_to_end(ChildRecord& record, Clock::time_point now) noexcept;
  // SIGKILL to the group, and to the child itself should it have left its group; once.
  void kill(ChildRecord& record, Clock::time_point now) noexcept;
  // Whether nothing is left to wait for: the child reaped and its group empty, or known to
  // be beyond this process's sight (its processes went to init after SIGKILL), or the
  // reaping bound passed after SIGKILL.
  [[nodiscard]] bool finished(const ChildRecord& record, Clock::time_point now) const noexcept;
  // Where this process is a subreaper: gives every child of this process that no unreaped
  // record holds, and that was not taken on before, a record of its own, held by no handle,
  // with the longest grace any start was given; true when it took one on. A child that leads
  // its own process group is signalled by the group, others by their number.
  [[nodiscard]] bool take_on_orphans();

  // The handle is gone; the record stays until it is finished.
  void release(SlotHandle child) noexcept;
  // Forgets every finished record no handle holds.
  void forget_finished(Clock::time_point now) noexcept;

  template <class Visit>
  void for_each(Visit visit) {
    if (records_) records_->for_each(visit);
  }

 private:
  void kill_what_still_runs() noexcept;
  [[nodiscard]] bool any_record_running();
  void prepare_process() noexcept;
  static void close_exit_handle(ChildRecord& record) noexcept;
  void note_reaped(ChildRecord& record, int wait_status) noexcept;
  // Tells the roster what is left of the record to signal.
  static void sync_roster(ChildRecord& record) noexcept;
  [[nodiscard]] bool holds_unreaped(pid_t pid);

  // Made at the first start: a run without children pays nothing for the table.
  std::optional<SlotTable<ChildRecord, 2>> records_;
  bool prepared_ = false;
  // Whether orphans of the children's groups come to this process.
  bool subreaper_ = false;
  std::chrono::nanoseconds longest_grace_ = k_default_grace;
  std::vector<pid_t> taken_on_;
};

}  // namespace tarvel
