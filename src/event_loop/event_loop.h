// The single-threaded event loop: runs one top-level operation to completion.
//
// Building it creates the reactor first (the epoll descriptor, then its wake-up eventfd),
// before any other descriptor, so that a process short of descriptors fails there with
// an `IoError`; the process-wide signal wake-up channel comes after, and a failure to
// make it is an internal fault. There are no timers. Every poll gets a uniform random
// source seeded afresh in each process; tests can substitute their own.
#pragma once

#include <utility>

#include "event_loop/context.h"
#include "event_loop/reactor.h"
#include "event_loop/seeded_random.h"
#include "event_loop/task.h"
#include "io/result.h"

namespace tarvel {

class EventLoop {
 public:
  [[nodiscard]] static Result<EventLoop, IoError> build();

  EventLoop(EventLoop&& other) noexcept
      : reactor_(std::move(other.reactor_)), random_(other.random_), random_source_(&random_) {}
  EventLoop& operator=(EventLoop&&) = delete;
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;
  ~EventLoop() = default;

  // Polls `operation` until it completes, turning the reactor whenever it is pending and
  // nothing has woken it. The loop counts as running for the whole call.
  template <Pollable P>
  PollResult<P> block_on(P& operation) {
    RunningScope scope(*this);
    Context cx{Waker(&EventLoop::on_wake, this), random_source_};
    woken_ = true;
    for (;;) {
      if (woken_) {
        woken_ = false;
        if (auto result = operation.poll(cx)) return std::move(*result);
        continue;
      }
      reactor_.turn();
    }
  }

  void use_random_source(RandomSource& source) noexcept { random_source_ = &source; }
  [[nodiscard]] Reactor& reactor() noexcept { return reactor_; }

  // The loop whose `block_on` is running now, or null.
  [[nodiscard]] static EventLoop* running() noexcept;

 private:
  explicit EventLoop(Reactor reactor) noexcept
      : reactor_(std::move(reactor)), random_source_(&random_) {}

  class RunningScope {
   public:
    explicit RunningScope(EventLoop& loop);
    RunningScope(const RunningScope&) = delete;
    RunningScope& operator=(const RunningScope&) = delete;
    ~RunningScope();

   private:
    EventLoop* previous_;
  };

  static void on_wake(void* loop) noexcept { static_cast<EventLoop*>(loop)->woken_ = true; }

  Reactor reactor_;
  SeededRandom random_;
  RandomSource* random_source_;
  bool woken_ = false;
};

}  // namespace tarvel
