#include "children/registry.h"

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
#include "signal/termination_signals.h"

namespace tarvel {
namespace {

// Whether the child writes descriptor 1 of this process itself.
bool writes_standard_output(const Program& program) {
  const auto reaches = [](const ChildStream& stream, bool inherited_reaches) {
    if (stream.kind() == ChildStream::Kind::inherited) return inherited_reaches;
    return stream.kind() == ChildStream::Kind::descriptor && stream.descriptor() == 1;
  };
  const bool output_reaches = reaches(program.out, true);
  return output_reaches || reaches(program.err, false) ||
         (program.err.kind() == ChildStream::Kind::same_as_output && output_reaches);
}

}  // namespace

void ChildRegistry::kill_what_still_runs() noexcept {
  const Clock::time_point now = Clock::now();
  for_each([&](SlotHandle, ChildRecord& record) {
    collect(record);
    if (!finished(record, now) && !record.killed) {
      (void)::kill(-record.pid, SIGKILL);
      if (!record.reaped()) (void)::kill(record.pid, SIGKILL);
    }
    close_exit_handle(record);
  });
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
  Result<SpawnedProcess, SpawnFailure> spawned = spawn_process(program);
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
  if (!record.reaped()) {
    const pid_t reaped = ::waitpid(record.pid, &wait_status, WNOHANG);
    if (reaped == record.pid) {
      note_reaped(record, wait_status);
    } else if (reaped < 0 && errno == ECHILD) {
      record.lost = true;
      close_exit_handle(record);
    }
  }
  if (subreaper_ && !record.group_empty) {
    // The group's orphans that came to this process; the child itself too, should it end
    // between the two calls.
    for (;;) {
      const pid_t reaped = ::waitpid(-record.pid, &wait_status, WNOHANG);
      if (reaped <= 0) break;
      if (reaped == record.pid) note_reaped(record, wait_status);
    }
  }
  // Until the child is reaped its zombie keeps the group, so only then can it be empty.
  if (record.reaped() && !record.group_empty && ::kill(-record.pid, 0) != 0 && errno == ESRCH) {
    record.group_empty = true;
  }
}

void ChildRegistry::ask_to_end(ChildRecord& record, Clock::time_point now) noexcept {
  if (record.asked_to_end) return;
  record.asked_to_end = now;
  if (record.group_empty) return;
  if (::kill(-record.pid, SIGTERM) != 0) {
    if (errno == ESRCH && record.reaped()) record.group_empty = true;
    return;
  }
  (void)::kill(-record.pid, SIGCONT);
}

void ChildRegistry::kill(ChildRecord& record, Clock::time_point now) noexcept {
  if (record.killed) return;
  record.killed = now;
  if (!record.asked_to_end) record.asked_to_end = now;
  if (!record.group_empty && ::kill(-record.pid, SIGKILL) != 0 && errno == ESRCH &&
      record.reaped()) {
    record.group_empty = true;
  }
  // Until it is reaped its number cannot name another process.
  if (!record.reaped()) (void)::kill(record.pid, SIGKILL);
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
    records_->erase(handle);
  });
}

}  // namespace tarvel
