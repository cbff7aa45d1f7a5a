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
#include <cstddef>
#include <cstdint>
#include <vector>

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
  // Wakes and forgets every timer whose deadline is not after `now`, earliest first (those
  // of one deadline in the order they were added).
  void fire_due(Clock::time_point now) noexcept;

  [[nodiscard]] bool empty() const noexcept { return heap_.empty(); }

 private:
  // The timers are a binary heap by deadline, so that the earliest is at hand and adding or
  // removing one costs a logarithm of how many wait, however many tasks sleep at once. Each
  // has a slot of its own that its handle names; the slot knows where in the heap it is.
  struct Queued {
    Clock::time_point deadline{};
    std::uint64_t order = 0;  // ties go to the one added first
    std::uint32_t slot = 0;
  };
  struct Slot {
    Waker waker;
    std::uint32_t generation = 1;
    std::uint32_t position = 0;  // in the heap, while live
    bool live = false;
  };

  [[nodiscard]] static bool earlier(const Queued& a, const Queued& b) noexcept {
    return a.deadline < b.deadline || (a.deadline == b.deadline && a.order < b.order);
  }
  [[nodiscard]] Slot* live_slot(SlotHandle timer) noexcept;
  void place(std::size_t position, Queued queued) noexcept;
  void sift_up(std::size_t position) noexcept;
  void sift_down(std::size_t position) noexcept;
  void erase_at(std::size_t position) noexcept;

  std::vector<Queued> heap_;
  std::vector<Slot> slots_;
  std::vector<std::uint32_t> free_slots_;
  std::uint64_t added_ = 0;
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
