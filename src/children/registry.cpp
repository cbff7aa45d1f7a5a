#include "children/registry.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

#include "children/child.h"
#include "children/spawn.h"
#include "children/spawn_calls.h"
#include "platform/process_calls.h"
#include "signal/child_roster.h"
#include "signal/job_control.h"
#include "signal/termination_signals.h"

namespace tarvel {
namespace {

// Whether the child writes descriptor 1 of this process itself.
bool writes_standard_output(const Program& program) {
  const auto reaches = [](const ChildStream& stream, bool inherited_reaches) {
    if (stream.kind() == ChildStream::Kind::Inherited) return inherited_reaches;
    return stream.kind() == ChildStream::Kind::Descriptor && stream.descriptor() == 1;
  };
  const bool output_reaches = reaches(program.out, true);
  return output_reaches || reaches(program.err, false) ||
         (program.err.kind() == ChildStream::Kind::SameAsOutput && output_reaches);
}

// Whether a child can start in this process's group: the start must discard a stop that
// reaches the child before its exec (children/child_routine.h), else a ^Z at that moment
// stops the child while this process waits for the exec, and the job hangs. The portable
// start (posix_spawn) cannot, so there every child has a group of its own.
#ifdef TARVEL_HAVE_CHILD_ROUTINE
constexpr bool k_can_share_group = true;
#else
constexpr bool k_can_share_group = false;
#endif

// Whether this process is in the foreground process group of its controlling terminal.
// A standard descriptor on that terminal answers without an open; tcgetpgrp refuses any
// other. /dev/tty is the terminal whichever descriptors the caller gave.
bool in_terminal_foreground() noexcept {
  const pid_t own = ::getpgrp();
  for (int descriptor = 0; descriptor < 3; ++descriptor) {
    const pid_t foreground = ::tcgetpgrp(descriptor);
    if (foreground > 0) return foreground == own;
  }
  const int terminal = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (terminal < 0) return false;
  const pid_t foreground = ::tcgetpgrp(terminal);
  (void)::close(terminal);
  return foreground > 0 && foreground == own;
}

}  // namespace

ChildRegistry::ChildRegistry() noexcept { child_roster::registry_opened(); }

ChildRegistry::~ChildRegistry() {
  if (records_) kill_what_still_runs();
  child_roster::registry_closed();
}

void ChildRegistry::kill_what_still_runs() noexcept {
  const Clock::time_point now = Clock::now();
  for_each([&](SlotHandle, ChildRecord& record) {
    collect(record);
    if (!finished(record, now) && !record.killed) {
      if (record.own_group) (void)::kill(-record.pid, SIGKILL);
      if (!record.reaped()) (void)::kill(record.pid, SIGKILL);
    }
    close_exit_handle(record);
    if (record.on_roster) child_roster::remove(record.pid);
    record.on_roster = false;
  });
}

void ChildRegistry::sync_roster(ChildRecord& record) noexcept {
  if (record.left_off && record.reaped()) {
    record.left_off = false;
    child_roster::left_off_reaped();
  }
  if (!record.on_roster) return;
  if (record.group_empty || (record.reaped() && !record.own_group)) {
    child_roster::remove(record.pid);
    record.on_roster = false;
  } else if (record.reaped()) {
    child_roster::note_reaped(record.pid);
  }
}

void ChildRegistry::prepare_process() noexcept {
  if (prepared_) return;
  prepared_ = true;
  struct sigaction current = {};
  if (::sigaction(SIGCHLD, nullptr, &current) == 0 &&
      (((current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN) ||
       (current.sa_flags & SA_NOCLDWAIT) != 0)) {
    struct sigaction reset = {};
    reset.sa_handler = SIG_DFL;
    (void)::sigaction(SIGCHLD, &reset, nullptr);
  }
  subreaper_ = platform::become_child_subreaper();
  child_roster::install(subreaper_);
  prepare_job_control_for_children();
}

Result<Child, SystemError> ChildRegistry::start(const Program& program, StreamTable& streams,
                                                StandardOutput& out) {
  prepare_process();
  // Before the child exists: a termination signal from here on is caught, even one that
  // comes before the watcher's first turn, so the run ends with its report and the child is
  // ended with it, where the default action would leave it running. A failure is the
  // watcher's to report, as it would without this.
  (void)catch_termination_signals();
  const bool shares_output = writes_standard_output(program);
  if (shares_output) {
    IoStatus flushed = out.flush();
    // The program could not be run without what this process printed going astray.
    if (!flushed.ok()) return Err{SystemError("run", program.name, flushed.error())};
  }
  ChildGroup group;
  group.own_group = !(k_can_share_group && in_terminal_foreground());
  // Until the roster holds the child, the SIGCHLD handler would take it for an orphan.
  std::optional<child_roster::Blocked> blocked(std::in_place);
  Result<SpawnedProcess, SpawnFailure> spawned = spawn_process(program, group);
  if (!spawned.ok()) {
    const SpawnFailure& failure = spawned.error();
    if (!failure.in_working_directory) return Err{SystemError("run", program.name, failure.error)};
    return Err{SystemError("change to directory", program.working_directory, failure.error)
                   .for_program(program.name)};
  }
  if (shares_output) out.note_sent_unseen();
  const SpawnedProcess& process = spawned.value();

  ChildRecord record;
  record.pid = process.pid;
  record.own_group = group.own_group;
  record.on_roster = child_roster::add(process.pid, group.own_group);
  record.left_off = !record.on_roster;
  blocked.reset();
  if (program.grace > longest_grace_) longest_grace_ = program.grace;
  // Without one (an old kernel, another system), its end is learnt from SIGCHLD.
  record.exit_handle = spawn_calls().open_process_handle(process.pid);
  record.grace = program.grace;
  if (!records_) records_.emplace();
  const SlotHandle slot = records_->insert(std::move(record));

  std::array<OwnedDescriptor, 3> ends;
  for (std::size_t index = 0; index < ends.size(); ++index) {
    const int end = process.ends[index];
    if (end < 0) continue;
    ends[index] = streams.adopt(end);
  }
  return Child(*this, slot, process.pid, std::move(ends));
}

bool ChildRegistry::any_record_running() {
  const Clock::time_point now = Clock::now();
  bool running = false;
  for_each([&](SlotHandle, ChildRecord& record) {
    collect(record);
    if (!finished(record, now)) running = true;
  });
  return running;
}

void ChildRegistry::close_exit_handle(ChildRecord& record) noexcept {
  // The reactor lets go of it before the number is closed and handed out again.
  record.exit_source.reset();
  if (record.exit_handle >= 0) (void)::close(std::exchange(record.exit_handle, -1));
}

void ChildRegistry::note_reaped(ChildRecord& record, int wait_status) noexcept {
  record.status = ExitStatus::from_wait_status(wait_status);
  close_exit_handle(record);
}

void ChildRegistry::collect(ChildRecord& record) noexcept {
  int wait_status = 0;
  const bool was_reaped = record.reaped();
  if (!record.reaped()) {
    const pid_t reaped = ::waitpid(record.pid, &wait_status, WNOHANG);
    if (reaped == record.pid) {
      note_reaped(record, wait_status);
    } else if (reaped < 0 && errno == ECHILD) {
      record.lost = true;
      close_exit_handle(record);
    }
  }
  if (subreaper_ && record.own_group && !record.group_empty) {
    // The group's orphans that came to this process; the child itself too, should it end
    // between the two calls.
    for (;;) {
      const pid_t reaped = ::waitpid(-record.pid, &wait_status, WNOHANG);
      if (reaped <= 0) break;
      if (reaped == record.pid) note_reaped(record, wait_status);
    }
  }
  // Until the child is reaped its zombie keeps the group, so only then can it be empty. A
  // child in this process's group has no group of its own to wait for.
  if (record.reaped() && !record.group_empty &&
      (!record.own_group || (::kill(-record.pid, 0) != 0 && errno == ESRCH))) {
    record.group_empty = true;
  }
  sync_roster(record);
  // The orphans that ended after it were hidden from the SIGCHLD handler behind it.
  if (!was_reaped && record.reaped()) child_roster::reap_orphans();
}

void ChildRegistry::ask_to_end(ChildRecord& record, Clock::time_point now) noexcept {
  if (record.asked_to_end) return;
  record.asked_to_end = now;
  if (record.group_empty) return;
  if (!record.own_group) {
    // Until it is reaped its number cannot name another process.
    if (record.reaped()) return;
    (void)::kill(record.pid, SIGTERM);
    (void)::kill(record.pid, SIGCONT);
    return;
  }
  if (::kill(-record.pid, SIGTERM) != 0) {
    if (errno == ESRCH && record.reaped()) {
      record.group_empty = true;
      sync_roster(record);
    }
    return;
  }
  (void)::kill(-record.pid, SIGCONT);
}

void ChildRegistry::kill(ChildRecord& record, Clock::time_point now) noexcept {
  if (record.killed) return;
  record.killed = now;
  if (!record.asked_to_end) record.asked_to_end = now;
  if (record.own_group && !record.group_empty && ::kill(-record.pid, SIGKILL) != 0 &&
      errno == ESRCH && record.reaped()) {
    record.group_empty = true;
    sync_roster(record);
  }
  // Until it is reaped its number cannot name another process.
  if (!record.reaped()) (void)::kill(record.pid, SIGKILL);
}

bool ChildRegistry::holds_unreaped(pid_t pid) {
  bool held = false;
  for_each([&](SlotHandle, ChildRecord& record) {
    if (record.pid == pid && !record.reaped()) held = true;
  });
  return held;
}

bool ChildRegistry::take_on_orphans() {
  if (!subreaper_) return false;
  // While the handler cannot reap, a child listed stays this process's child, its number its
  // own, until it has a record.
  child_roster::Blocked blocked;
  std::vector<pid_t> children;
  if (!platform::list_children(children)) return false;
  bool took = false;
  for (const pid_t pid : children) {
    if (holds_unreaped(pid)) continue;
    bool seen = false;
    for (const pid_t taken : taken_on_) seen = seen || taken == pid;
    if (seen) continue;
    int wait_status = 0;
    // One that has ended only needs reaping.
    if (::waitpid(pid, &wait_status, WNOHANG) != 0) continue;
    taken_on_.push_back(pid);
    ChildRecord record;
    record.pid = pid;
    record.own_group = ::getpgid(pid) == pid;
    record.held = false;
    record.grace = longest_grace_;
    record.on_roster = child_roster::add(pid, record.own_group);
    record.left_off = !record.on_roster;
    if (!records_) records_.emplace();
    (void)records_->insert(std::move(record));
    took = true;
  }
  return took;
}

bool ChildRegistry::finished(const ChildRecord& record, Clock::time_point now) const noexcept {
  if (record.killed && now >= *record.killed + k_reaping_bound) return true;
  if (!record.reaped()) return false;
  if (record.group_empty) return true;
  // Without a subreaper the group's orphans are init's, and their end is never seen here.
  return record.killed && !subreaper_;
}

void ChildRegistry::release(SlotHandle child) noexcept {
  ChildRecord* record = find(child);
  if (record == nullptr) return;
  record->held = false;
  // What the handle waited on ends with it: the reactor may be gone before the record is.
  record->exit_source.reset();
  collect(*record);
  forget_finished(Clock::now());
}

void ChildRegistry::forget_finished(Clock::time_point now) noexcept {
  for_each([&](SlotHandle handle, ChildRecord& record) {
    if (record.held || !finished(record, now)) return;
    close_exit_handle(record);
    if (record.on_roster) child_roster::remove(record.pid);
    record.on_roster = false;
    records_->erase(handle);
  });
}

}  // namespace tarvel
