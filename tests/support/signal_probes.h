// Pollables for driving signal tests inside a running event loop.
#pragma once

#include <signal.h>

#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

#include "event_loop/context.h"
#include "event_loop/signal_facility.h"
#include "event_loop/task.h"

namespace tarvel::testing {

// Polls an operation once and reports whether it completed, without waiting on it.
template <class P>
class PollOnce {
 public:
  explicit PollOnce(P& inner) : inner_(&inner) {}
  Poll<bool> poll(Context& cx) { return inner_->poll(cx).has_value(); }

 private:
  P* inner_;
};

// Runs an operation and raises the given signals, in order, the first time it is pending:
// so they arrive while it waits.
template <class T>
class RaiseWhenPending {
 public:
  RaiseWhenPending(Task<T> inner, std::initializer_list<int> signals)
      : inner_(std::move(inner)), signals_(signals) {}

  Poll<T> poll(Context& cx) {
    ++polls_;
    facility_ = cx.signals;
    Poll<T> result = inner_.poll(cx);
    if (!result && !raised_) {
      raised_ = true;
      first_pending_poll_ = polls_;
      for (const int number : signals_) ::raise(number);
    }
    return result;
  }
  [[nodiscard]] int polls() const { return polls_; }
  [[nodiscard]] int first_pending_poll() const { return first_pending_poll_; }
  // The signal facility of the loop that polled it last.
  [[nodiscard]] SignalFacility* facility() const { return facility_; }

 private:
  Task<T> inner_;
  std::vector<int> signals_;
  bool raised_ = false;
  int polls_ = 0;
  int first_pending_poll_ = 0;
  SignalFacility* facility_ = nullptr;
};

}  // namespace tarvel::testing
