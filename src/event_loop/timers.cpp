/*
 * Keeps pending deadlines in a binary min-heap and wakes their wakers once they pass. Each heap
 * entry names a slot holding the waker and the entry's current heap position, so a handle reaches
 * its timer without a search. `timeout_milliseconds` gives the wait until the next deadline, and
 * `fire_due` removes and wakes what is due. `Sleep` is the awaiting side: it adds a timer when
 * first pending and removes it when finished or destroyed.
 */
#include "event_loop/timers.h"

#include <climits>
#include <utility>

#include "io/internal_fault.h"

namespace tarvel {

SlotHandle Timers::add(Clock::time_point deadline, Waker waker) {
  std::uint32_t index = 0;
  if (free_slots_.empty()) {
    index = static_cast<std::uint32_t>(slots_.size());
    slots_.emplace_back();
  } else {
    index = free_slots_.back();
    free_slots_.pop_back();
  }
  // Taken only after `emplace_back`, which may move the slots.
  Slot& slot = slots_[index];
  slot.waker = waker;
  slot.live = true;
  heap_.push_back(Queued{deadline, added_++, index});
  slot.position = static_cast<std::uint32_t>(heap_.size() - 1);
  sift_up(heap_.size() - 1);
  return {index, slot.generation};
}

Timers::Slot* Timers::live_slot(SlotHandle timer) noexcept {
  if (timer.index >= slots_.size()) return nullptr;
  Slot& slot = slots_[timer.index];
  return slot.live && slot.generation == timer.generation ? &slot : nullptr;
}

void Timers::set_waker(SlotHandle timer, Waker waker) noexcept {
  if (Slot* slot = live_slot(timer)) slot->waker = waker;
}

void Timers::remove(SlotHandle timer) noexcept {
  if (Slot* slot = live_slot(timer)) erase_at(slot->position);
}

bool Timers::contains(SlotHandle timer) const noexcept {
  return const_cast<Timers*>(this)->live_slot(timer) != nullptr;
}

// Heap moves go through here so that an entry and its slot's `position` change together; `remove`
// relies on that position.
void Timers::place(std::size_t position, Queued queued) noexcept {
  heap_[position] = queued;
  slots_[queued.slot].position = static_cast<std::uint32_t>(position);
}

void Timers::sift_up(std::size_t position) noexcept {
  const Queued moving = heap_[position];
  while (position > 0) {
    const std::size_t parent = (position - 1) / 2;
    if (!earlier(moving, heap_[parent])) break;
    place(position, heap_[parent]);
    position = parent;
  }
  place(position, moving);
}

void Timers::sift_down(std::size_t position) noexcept {
  const Queued moving = heap_[position];
  const std::size_t size = heap_.size();
  for (;;) {
    std::size_t child = 2 * position + 1;
    if (child >= size) break;
    // The earlier child must be the one to rise, as it becomes its sibling's parent: below
    // position 2 the choice is between 5 and 6.
    if (child + 1 < size && earlier(heap_[child + 1], heap_[child])) ++child;
    if (!earlier(heap_[child], moving)) break;
    place(position, heap_[child]);
    position = child;
  }
  place(position, moving);
}

void Timers::erase_at(std::size_t position) noexcept {
  Slot& slot = slots_[heap_[position].slot];
  slot.live = false;
  slot.waker = Waker{};
  // Skipping 0 keeps default handles dead whatever the count has wrapped to.
  if (++slot.generation == 0) slot.generation = 1;
  // The slot number is read here, before the last entry overwrites this position.
  free_slots_.push_back(heap_[position].slot);
  const std::size_t last = heap_.size() - 1;
  if (position != last) {
    place(position, heap_[last]);
    heap_.pop_back();
    // The last entry may come from another branch and be earlier than its new parent. With
    // deadlines 1, 10, 2, 11, 12, 3, 4, erasing the 11 at position 3 puts 4 under 10, so it has to
    // rise.
    if (position > 0 && earlier(heap_[position], heap_[(position - 1) / 2])) {
      sift_up(position);
    } else {
      sift_down(position);
    }
  } else {
    heap_.pop_back();
  }
}

int Timers::timeout_milliseconds(Clock::time_point now) noexcept {
  // As a timeout for poll or epoll_wait, -1 means waiting without limit.
  if (heap_.empty()) return -1;
  const Clock::time_point earliest = heap_.front().deadline;
  if (earliest <= now) return 0;
  // Rounded up: a turn that came back a little early would otherwise spin on a zero
  // timeout until the deadline.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(earliest - now).count();
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

void Timers::fire_due(Clock::time_point now) noexcept {
  while (!heap_.empty() && heap_.front().deadline <= now) {
    // Copied first because `erase_at` clears the slot's waker.
    const Waker waker = slots_[heap_.front().slot].waker;
    erase_at(0);
    waker.wake();
  }
}

// Takes over the registration, so the moved-from sleep's destructor removes nothing.
Sleep::Sleep(Sleep&& other) noexcept
    : duration_(other.duration_),
      timers_(std::exchange(other.timers_, nullptr)),
      timer_(other.timer_),
      deadline_(other.deadline_),
      started_(other.started_) {}

Sleep::~Sleep() {
  // Changes nothing if the timer has already fired, since its handle is then stale.
  if (timers_ != nullptr) timers_->remove(timer_);
}

Poll<Rested> Sleep::poll(Context& cx) {
  const Timers::Clock::time_point now = Timers::Clock::now();
  if (!started_) {
    // The time counts from the first poll, not from construction.
    started_ = true;
    // A duration past the clock's range waits for ever rather than wrapping into the past.
    const auto wait = std::chrono::ceil<Timers::Clock::duration>(duration_);
    // Compared with the room left on the clock, since `now + wait` is the sum that could overflow.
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
    // A later poll may bring another waker, and the timer must wake the latest.
    timers_->set_waker(timer_, cx.waker);
  } else {
    // Fired, yet polled before its deadline by the clock's reading: wait on a new timer.
    timer_ = timers_->add(deadline_, cx.waker);
  }
  return std::nullopt;
}

}  // namespace tarvel
