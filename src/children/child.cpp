#include "children/child.h"

#include <signal.h>

#include <cerrno>
#include <utility>

#include "children/registry.h"
#include "io/internal_fault.h"

namespace tarvel {
namespace {

using Waited = Result<ExitStatus, IoError>;

Waited outcome_of(const ChildRecord& record) {
  if (record.status) return *record.status;
  return Err{IoError::from_os_error(ECHILD)};
}

}  // namespace

Child::Child(Child&& other) noexcept
    : registry_(std::exchange(other.registry_, nullptr)),
      record_(other.record_),
      pid_(other.pid_),
      ends_(std::move(other.ends_)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    release();
    registry_ = std::exchange(other.registry_, nullptr);
    record_ = other.record_;
    pid_ = other.pid_;
    ends_ = std::move(other.ends_);
  }
  return *this;
}

Child::~Child() { release(); }

void Child::release() noexcept {
  if (registry_ != nullptr) std::exchange(registry_, nullptr)->release(record_);
}

ChildWait Child::wait() const {
  if (registry_ == nullptr) raise_internal_fault("a wait on a moved-from child");
  return ChildWait(*registry_, record_);
}

EndChild Child::end() const {
  if (registry_ == nullptr) raise_internal_fault("the end of a moved-from child");
  return EndChild(*registry_, record_);
}

Poll<Waited> ChildWait::poll(Context& cx) {
  ChildRecord* record = registry_->find(child_);
  if (record == nullptr || !record->held)
    raise_internal_fault("a wait on a child whose handle ended");
  if (record->reaped()) return outcome_of(*record);
  if (!by_signal_ && record->exit_handle >= 0 && !record->exit_source) {
    Result<IoSource, IoError> watched = IoSource::watch_now(cx, Descriptor{record->exit_handle});
    // A reactor that cannot take the descriptor still has the signal to go by.
    if (watched.ok()) {
      record->exit_source.emplace(std::move(watched).value());
    } else {
      by_signal_ = true;
    }
  }
  if (by_signal_ || !record->exit_source) {
    by_signal_ = true;
    return poll_by_signal(cx);
  }
  // The descriptor is readable once the child has ended, and the reactor remembers it: an
  // end before it was watched, or between two waits, is seen all the same, so there is
  // nothing to reap until then.
  if (!ended_) ended_.emplace(record->exit_source->readable());
  if (!ended_->poll(cx)) return std::nullopt;
  ended_.reset();
  registry_->collect(*record);
  if (record->reaped()) return outcome_of(*record);
  // Readable, yet nothing to reap: nothing a turn could change, so the signal decides.
  by_signal_ = true;
  return poll_by_signal(cx);
}

Poll<Waited> ChildWait::poll_by_signal(Context& cx) {
  ChildRecord* record = registry_->find(child_);
  if (!notifications_) {
    if (cx.signals == nullptr)
      raise_internal_fault("a child was waited for outside a running event loop");
    Result<SignalStream, IoError> stream = cx.signals->open_signal_stream(SIGCHLD);
    if (!stream.ok()) return Waited(Err{stream.error()});
    notifications_.emplace(std::move(stream).value());
    // An end before the stream was open raised a SIGCHLD no stream saw.
    registry_->collect(*record);
    if (record->reaped()) return outcome_of(*record);
  }
  for (;;) {
    if (!notified_) notified_.emplace(notifications_->wait());
    if (!notified_->poll(cx)) return std::nullopt;
    notified_.reset();
    registry_->collect(*record);
    if (record->reaped()) return outcome_of(*record);
  }
}

}  // namespace tarvel
