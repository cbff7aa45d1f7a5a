#include "event_loop/timers.h"

#include <climits>
#include <utility>

#include "io/internal_fault.h"

namespace tarvel {

SlotHandle Timers::add(Clock::time_point deadline, Waker waker) {
  return entries_.insert(Entry{deadline, waker});
}

void Timers::set_waker(SlotHandle timer, Waker waker) noexcept {
  if (Entry* entry = entries_.find(timer)) entry->waker = waker;
}

void Timers::remove(SlotHandle timer) noexcept { entries_.erase(timer); }

bool Timers::contains(SlotHandle timer) const noexcept { return entries_.find(timer) != nullptr; }

int Timers::timeout_milliseconds(Clock::time_point now) noexcept {
  bool any = false;
  Clock::time_point earliest{};
  entries_.for_each([&](SlotHandle, const Entry& entry) {
    if (!any || entry.deadline < earliest) earliest = entry.deadline;
    any = true;
  });
  if (!any) return -1;
  if (earliest <= now) return 0;
  // Rounded up: a turn that came back a little early would otherwise spin on a zero
  // timeout until the deadline.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(earliest - now).count();
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

void Timers::fire_due(Clock::time_point now) noexcept {
  entries_.for_each([&](SlotHandle handle, Entry& entry) {
    if (entry.deadline > now) return;
    const Waker waker = entry.waker;
    entries_.erase(handle);
    waker.wake();
  });
}

Sleep::Sleep(Sleep&& other) noexcept
    : duration_(other.duration_),
      timers_(std::exchange(other.timers_, nullptr)),
      timer_(other.timer_),
      deadline_(other.deadline_),
      started_(other.started_) {}

Sleep::~Sleep() {
  if (timers_ != nullptr) timers_->remove(timer_);
}

Poll<Rested> Sleep::poll(Context& cx) {
  const Timers::Clock::time_point now = Timers::Clock::now();
  if (!started_) {
    started_ = true;
    // A duration past the clock's range waits for ever rather than wrapping into the past.
    const auto wait = std::chrono::ceil<Timers::Clock::duration>(duration_);
    deadline_ = wait > Timers::Clock::time_point::max() - now ? Timers::Clock::time_point::max()
                                                               : now + wait;
  }
  if (now >= deadline_) {
    if (timers_ != nullptr) std::exchange(timers_, nullptr)->remove(timer_);
    return Rested{};
  }
  if (timers_ == nullptr) {
    if (cx.timers == nullptr)
      raise_internal_fault("a sleep was polled outside a running event loop");
    timers_ = cx.timers;
    timer_ = timers_->add(deadline_, cx.waker);
  } else if (timers_->contains(timer_)) {
    timers_->set_waker(timer_, cx.waker);
  } else {
    // Fired, yet polled before its deadline by the clock's reading: wait on a new timer.
    timer_ = timers_->add(deadline_, cx.waker);
  }
  return std::nullopt;
}

}  // namespace tarvel
