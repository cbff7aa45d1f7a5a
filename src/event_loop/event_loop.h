// The single-threaded event loop: runs one top-level operation to completion.
//
// It is made from a reactor (Reactor::create, which fails with an `IoError` when the process
// is short of descriptors) and adds the signal facility, which listens on the process-wide
// signal wake-up channel; a failure to make or watch that channel is an internal fault.
// Its timers live above the reactor: the earliest deadline is the timeout of the reactor's
// turn, so they make no descriptor. An operation that wakes itself during its own poll (it
// yields, see fairness.h) gets a turn that never blocks before its next poll, so what is
// pending, the signal channel included, is collected first. Every poll gets a uniform random
// source seeded afresh in each process; tests can substitute their own. Each task has its
// own waker (ready_list.h), so a wake-up costs the same beside one idle task or ten thousand. The
// loop does not move: what is registered with its reactor and facility points back at them.
#pragma once

#include <utility>

#include "event_loop/context.h"
#include "event_loop/fairness.h"
#include "event_loop/reactor.h"
#include "event_loop/ready_list.h"
#include "event_loop/seeded_random.h"
#include "event_loop/signal_facility.h"
#include "event_loop/task.h"
#include "event_loop/timers.h"
#include "io/internal_fault.h"

namespace tarvel {

class EventLoop {
 public:
  explicit EventLoop(Reactor reactor) : reactor_(std::move(reactor)), signals_(reactor_) {}
  EventLoop(EventLoop&&) = delete;
  EventLoop& operator=(EventLoop&&) = delete;
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;
  ~EventLoop() = default;

  // Polls `operation` until it completes, with the tasks its scopes start beside it
  // (task_scope.h): each round polls what was woken, and the reactor turns whenever nothing
  // is. A task woken during the round (it yielded) waits for a turn that does not block; so
  // does the rest of a round once the fairness budget is spent.
  template <Pollable P>
  PollResult<P> block_on(P& operation) {
    if (running_) raise_internal_fault("an event loop was started inside its own run");
    running_ = true;
    struct Stop {
      bool& running;
      ~Stop() { running = false; }
    } stop{running_};
    struct Root final : Runnable {
      Root(ReadyList& list, P& polled) : Runnable(list), operation(polled) {}
      ~Root() override = default;
      void run(Context& cx) override { result = operation.poll(cx); }
      P& operation;
      Poll<PollResult<P>> result;
    } root(ready_, operation);
    ready_.schedule(root);
    for (;;) {
      if (!ready_.empty()) {
        ready_.begin_round();
        while (Runnable* next = ready_.take()) {
          Context cx{next->waker(), random_source_, &reactor_, &signals_,
                     &timers_,      &fairness_,     &ready_};
          next->run(cx);
          if (root.result) return std::move(*root.result);
          if (fairness_.spent()) break;
        }
        // Woken during the round: look at what is pending without waiting.
        if (!ready_.empty()) {
          turn(0);
          continue;
        }
      }
      turn(timers_.empty() ? -1 : timers_.timeout_milliseconds(Timers::Clock::now()));
    }
  }

  void use_random_source(RandomSource& source) noexcept { random_source_ = &source; }

 private:
  void turn(int timeout_milliseconds) {
    reactor_.turn(timeout_milliseconds);
    fairness_.renew();
    if (!timers_.empty()) timers_.fire_due(Timers::Clock::now());
  }

  // First in, last out: what a task still holds when the loop ends lets go of it before.
  ReadyList ready_;
  Reactor reactor_;
  SignalFacility signals_;
  Timers timers_;
  Fairness fairness_;
  SeededRandom random_;
  RandomSource* random_source_ = &random_;
  bool running_ = false;
};

}  // namespace tarvel
