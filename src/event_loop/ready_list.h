// The tasks the loop polls on its own, and the list of those that were woken.
//
// A `Runnable` is one thing the loop polls directly: the top-level operation, or a task a
// scope started beside it (task_scope.h). Each has its own waker, which puts it at the end
// of the loop's ready list unless it is there already, so a wake-up costs the same however
// many tasks wait, and a poll reaches only what was woken: a wait deep inside one task
// never makes the loop poll another. The loop takes the list in rounds: what was on it when
// a round began is polled in order, and what is woken meanwhile (a task that yields its
// turn, fairness.h) waits for the next round, after a reactor turn that does not block.
//
// A runnable is bound to one list when it is made and stays where it is (its wakers point
// at it); destroying it takes it off the list, so a task cut short is never polled again.
// Everything here runs on the one event-loop thread.
#pragma once

#include <cstdint>

#include "event_loop/context.h"

namespace tarvel {

class ReadyList;

class Runnable {
 public:
  explicit Runnable(ReadyList& list) noexcept : list_(&list) {}
  Runnable(const Runnable&) = delete;
  Runnable& operator=(const Runnable&) = delete;
  Runnable(Runnable&&) = delete;
  Runnable& operator=(Runnable&&) = delete;

  // The waker that puts this runnable on its list.
  [[nodiscard]] Waker waker() noexcept { return Waker(&Runnable::on_wake, this); }
  [[nodiscard]] bool queued() const noexcept { return queued_; }

  // Polls what it runs, with a context whose waker is this runnable's.
  virtual void run(Context& cx) = 0;

 protected:
  virtual ~Runnable();

 private:
  friend class ReadyList;
  static void on_wake(void* self) noexcept;

  ReadyList* list_;
  Runnable* previous_ = nullptr;
  Runnable* next_ = nullptr;
  std::uint64_t round_ = 0;  // the round it was woken in
  bool queued_ = false;
};

class ReadyList {
 public:
  ReadyList() = default;
  ReadyList(const ReadyList&) = delete;
  ReadyList& operator=(const ReadyList&) = delete;
  // What is still queued is let go, so that a runnable ending later touches nothing here.
  ~ReadyList();

  // Puts `runnable` at the end unless it is queued already.
  void schedule(Runnable& runnable) noexcept;
  void remove(Runnable& runnable) noexcept;
  [[nodiscard]] bool empty() const noexcept { return head_ == nullptr; }

  // Starts a round: what is queued now belongs to it, what is woken from now on does not.
  void begin_round() noexcept { ++round_; }
  // The next runnable of the round, taken off the list; null once the round is done.
  [[nodiscard]] Runnable* take() noexcept;

 private:
  Runnable* head_ = nullptr;
  Runnable* tail_ = nullptr;
  std::uint64_t round_ = 0;
};

inline Runnable::~Runnable() {
  if (queued_) list_->remove(*this);
}

inline void Runnable::on_wake(void* self) noexcept {
  auto* runnable = static_cast<Runnable*>(self);
  runnable->list_->schedule(*runnable);
}

inline ReadyList::~ReadyList() {
  for (Runnable* runnable = head_; runnable != nullptr;) {
    Runnable* next = runnable->next_;
    runnable->previous_ = runnable->next_ = nullptr;
    runnable->queued_ = false;
    runnable = next;
  }
}

inline void ReadyList::schedule(Runnable& runnable) noexcept {
  if (runnable.queued_) return;
  runnable.queued_ = true;
  runnable.round_ = round_;
  runnable.next_ = nullptr;
  runnable.previous_ = tail_;
  if (tail_ != nullptr) {
    tail_->next_ = &runnable;
  } else {
    head_ = &runnable;
  }
  tail_ = &runnable;
}

inline void ReadyList::remove(Runnable& runnable) noexcept {
  if (!runnable.queued_) return;
  if (runnable.previous_ != nullptr) {
    runnable.previous_->next_ = runnable.next_;
  } else {
    head_ = runnable.next_;
  }
  if (runnable.next_ != nullptr) {
    runnable.next_->previous_ = runnable.previous_;
  } else {
    tail_ = runnable.previous_;
  }
  runnable.previous_ = runnable.next_ = nullptr;
  runnable.queued_ = false;
}

inline Runnable* ReadyList::take() noexcept {
  // Woken in an earlier round: everything queued during this one went in behind it.
  if (head_ == nullptr || head_->round_ >= round_) return nullptr;
  Runnable* taken = head_;
  remove(*taken);
  return taken;
}

}  // namespace tarvel
