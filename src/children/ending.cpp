/*
 * Drives children to their end as a state machine polled by the event loop. The first poll opens
 * the signal sources and asks the children to end; after that, passes over the records, which
 * reap, kill what is due and yield the nearest deadline, alternate with polls of the wakers. A
 * poll returns once no deadline remains or no waker has fired. What was asked, killed or reaped is
 * kept in the registry's records, so a pass can follow a wake whatever its cause. One child's
 * ending is turned into its status, and the final stage repeats the ending for orphans.
 */
#include "children/ending.h"

#include <signal.h>

#include <algorithm>
#include <utility>

#include "children/registry.h"
#include "io/internal_fault.h"

namespace tarvel {

void EndingChildren::begin(Context& cx) {
  begun_ = true;
  if (cx.signals == nullptr)
    raise_internal_fault("children were ended outside a running event loop");
  // Opened before anything is reaped: an end after that sends a SIGCHLD this stream sees.
  // Without it the deadlines alone move the ending on.
  Result<SignalStream, IoError> exits = cx.signals->open_signal_stream(SIGCHLD);
  if (exits.ok()) exits_.emplace(std::move(exits).value());
  if (!only_ && terminated_by_ == nullptr) {
    // Without the watcher the ending runs its course, grace and all.
    Result<Watcher, IoError> watcher = Watcher::install(*cx.signals);
    if (watcher.ok()) termination_.emplace(std::move(watcher).value());
  }
  const Timers::Clock::time_point now = Timers::Clock::now();
  const auto ask = [&](SlotHandle, ChildRecord& record) {
    // Collected first, so that a record already finished is not asked to end.
    registry_->collect(record);
    if (!registry_->finished(record, now)) registry_->ask_to_end(record, now);
  };
  if (only_) {
    if (ChildRecord* record = registry_->find(*only_)) ask(*only_, *record);
  } else {
    registry_->for_each(ask);
  }
}

std::optional<Timers::Clock::time_point> EndingChildren::advance() {
  const Timers::Clock::time_point now = Timers::Clock::now();
  std::optional<Timers::Clock::time_point> next;
  group_left_ = false;
  const auto step = [&](SlotHandle, ChildRecord& record) {
    registry_->collect(record);
    if (registry_->finished(record, now)) return;
    if (record.reaped() && !record.group_empty) group_left_ = true;
    // Every record still running was asked when the ending began; one that was not is not
    // this ending's (nor has it a deadline).
    if (!record.asked_to_end) return;
    // With a termination signal the kill is due at once. Otherwise, for a record asked at 0 ms
    // with a grace of 200 ms, a pass at 150 ms leaves it alone and yields 200 ms as its deadline,
    // and a pass at 200 ms kills it.
    if (!record.killed &&
        (terminated_by_ != nullptr || now >= *record.asked_to_end + record.grace)) {
      registry_->kill(record, now);
      registry_->collect(record);
      if (registry_->finished(record, now)) return;
    }
    const Timers::Clock::time_point deadline = record.killed
                                                   ? *record.killed + ChildRegistry::k_reaping_bound
                                                   : *record.asked_to_end + record.grace;
    if (!next || deadline < *next) next = deadline;
  };
  if (only_) {
    if (ChildRecord* record = registry_->find(*only_)) step(*only_, *record);
  } else {
    registry_->for_each(step);
  }
  return next;
}

bool EndingChildren::poll_wakers(Context& cx, Timers::Clock::time_point deadline) {
  // One source firing does not cut the polling short, so false means that every source present was
  // polled with this context and is still pending.
  bool woken = false;
  if (termination_) {
    if (Poll<const char*> signal = termination_->poll(cx)) {
      termination_.reset();
      terminated_by_ = *signal;
      woken = true;
    }
  }
  if (exits_) {
    if (!exited_) exited_.emplace(exits_->wait());
    if (exited_->poll(cx)) {
      exited_.reset();
      woken = true;
    }
  }
  // The sleep is kept across polls while the deadline stays the same. One that fired is reset
  // below, so the next call makes a new one even for an equal deadline.
  if (!sleep_ || sleep_until_ != deadline) {
    sleep_.emplace(deadline - Timers::Clock::now());
    sleep_until_ = deadline;
  }
  if (sleep_->poll(cx)) {
    sleep_.reset();
    woken = true;
  }
  return woken;
}

Poll<ChildrenEnded> EndingChildren::poll(Context& cx) {
  if (!begun_) begin(cx);
  for (;;) {
    const std::optional<Timers::Clock::time_point> deadline = advance();
    if (!deadline) {
      registry_->forget_finished(Timers::Clock::now());
      return ChildrenEnded{};
    }
    Timers::Clock::time_point wake = *deadline;
    if (group_left_) {
      const Timers::Clock::time_point now = Timers::Clock::now();
      // The delay grows only when the planned look is due, so a SIGCHLD in between neither
      // postpones the look nor uses up a step: the gaps run 1, 2, 4, 8, 16, 32, then 50 ms.
      if (!next_look_ || now >= *next_look_) {
        next_look_ = now + look_delay_;
        look_delay_ = std::min(look_delay_ * 2, std::chrono::milliseconds(50));
      }
      if (*next_look_ < wake) wake = *next_look_;
    }
    if (!poll_wakers(cx, wake)) return std::nullopt;
  }
}

// A move once begun is an internal fault, so it may throw.
// NOLINTNEXTLINE(performance-noexcept-move-constructor)
EndingChildren::EndingChildren(EndingChildren&& other)
    : registry_(other.registry_), only_(other.only_) {
  if (other.begun_) raise_internal_fault("an ending of children was moved once it had begun");
}

Poll<Result<ExitStatus, IoError>> EndChild::poll(Context& cx) {
  if (!ending_.poll(cx)) return std::nullopt;
  const ChildRecord* record = registry_->find(child_);
  if (record == nullptr)
    raise_internal_fault("a child's record was forgotten while its handle held it");
  if (record->status) return Result<ExitStatus, IoError>(*record->status);
  if (record->lost) return Result<ExitStatus, IoError>(Err{IoError::from_os_error(ECHILD)});
  return Result<ExitStatus, IoError>(
      Err{IoError::fixed("it was not reaped within a second of SIGKILL")});
}

const char* end_remaining_children(EventLoop& loop, ChildRegistry& registry) {
  const char* signal = nullptr;
  bool running = registry.any_running();
  for (;;) {
    if (running) {
      EndingChildren ending = EndingChildren::every(registry, signal);
      (void)loop.block_on(ending);
      // Carried into the next stage, whose ending then kills without a grace and installs no
      // watcher.
      signal = ending.terminated_by();
    }
    // What the stage orphaned, and what had left the groups before it.
    if (!registry.take_on_orphans()) return signal;
    running = true;
  }
}

}  // namespace tarvel
