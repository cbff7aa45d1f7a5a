// Waits for a duration, kept by the event loop above its reactor.
//
// The loop hands the time left until the earliest deadline to the reactor's turn as its
// timeout and wakes every wait whose deadline has passed when the turn returns, so a wait
// costs no descriptor and no system call of its own, and never spins: a turn that returns
// early (a signal, another descriptor) only recomputes the timeout. Deadlines are on the
// monotonic clock; the timeout is rounded up to whole milliseconds, so a wait never ends
// before its duration, and ends at most about a millisecond after it on an idle machine.
//
// `Sleep` is the pollable a command awaits. It takes its deadline on its first poll (or is
// made with one: `Sleep::until`);
// destroying it while it waits (the race cut the command short) removes its timer.
#pragma once

#include <chrono>

#include "event_loop/context.h"
#include "event_loop/slot_table.h"

namespace tarvel {

class Timers {
 public:
  using Clock = std::chrono::steady_clock;

  Timers() = default;
  Timers(const Timers&) = delete;
  Timers& operator=(const Timers&) = delete;

  [[nodiscard]] SlotHandle add(Clock::time_point deadline, Waker waker);
  void set_waker(SlotHandle timer, Waker waker) noexcept;
  void remove(SlotHandle timer) noexcept;
  [[nodiscard]] bool contains(SlotHandle timer) const noexcept;

  // The reactor timeout for the earliest deadline: -1 without timers, 0 once one is due.
  [[nodiscard]] int timeout_milliseconds(Clock::time_point now) noexcept;
  // Wakes and forgets every timer whose deadline is not after `now`.
  void fire_due(Clock::time_point now) noexcept;

  [[nodiscard]] bool empty() const noexcept { return entries_.live_count() == 0; }

 private:
  struct Entry {
    Clock::time_point deadline{};
    Waker waker;
  };

  SlotTable<Entry, 2> entries_;
};

struct Rested {};

class Sleep {
 public:
  explicit Sleep(std::chrono::nanoseconds duration) noexcept : duration_(duration) {}
  // Until a point on the monotonic clock; one that has passed completes on the first poll.
  [[nodiscard]] static Sleep until(Timers::Clock::time_point deadline) noexcept {
    Sleep sleep(std::chrono::nanoseconds::zero());
    sleep.deadline_ = deadline;
    sleep.started_ = true;
    return sleep;
  }
  Sleep(Sleep&& other) noexcept;
  Sleep& operator=(Sleep&&) = delete;
  Sleep(const Sleep&) = delete;
  Sleep& operator=(const Sleep&) = delete;
  ~Sleep();

  Poll<Rested> poll(Context& cx);

 private:
  std::chrono::nanoseconds duration_;
  Timers* timers_ = nullptr;  // set while a timer is registered
  SlotHandle timer_;
  Timers::Clock::time_point deadline_{};
  bool started_ = false;
};

[[nodiscard]] inline Sleep sleep_for(std::chrono::nanoseconds duration) noexcept {
  return Sleep(duration);
}

}  // namespace tarvel
