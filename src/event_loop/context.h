// What a poll hands to the operation it polls: how to be woken, the random source the fair
// combinators draw their start from, and the loop's reactor, signal facility, timers and
// fairness budget and ready list, which an operation reaches only through here.
//
// Everything here runs on the one event-loop thread. A `Waker` is a plain callback; waking
// marks the task it belongs to (the top-level operation, or a task of a scope) to be polled
// again, and never polls it from inside.
#pragma once

#include <cstdint>
#include <optional>

namespace tarvel {

class Fairness;
class ReadyList;
class Reactor;
class SignalFacility;
class Timers;

// A pending poll is `std::nullopt`; a completed one carries the result.
template <class T>
using Poll = std::optional<T>;

class Waker {
 public:
  using Callback = void (*)(void* data) noexcept;

  constexpr Waker() = default;
  constexpr Waker(Callback callback, void* data) : callback_(callback), data_(data) {}

  void wake() const noexcept {
    if (callback_ != nullptr) callback_(data_);
  }
  [[nodiscard]] bool operator==(const Waker&) const = default;

 private:
  Callback callback_ = nullptr;
  void* data_ = nullptr;
};

// A uniform index below a bound, drawn afresh on every call.
class RandomSource {
 public:
  virtual std::uint32_t index_below(std::uint32_t bound) noexcept = 0;

 protected:
  RandomSource() = default;
  ~RandomSource() = default;
  RandomSource(const RandomSource&) = default;
  RandomSource& operator=(const RandomSource&) = default;
};

struct Context {
  Waker waker;
  RandomSource* random;
  // All null when an operation is polled by hand, outside an event loop.
  Reactor* reactor = nullptr;
  SignalFacility* signals = nullptr;
  Timers* timers = nullptr;
  Fairness* fairness = nullptr;
  // The loop's list of woken tasks, where a scope's tasks are polled (ready_list.h).
  ReadyList* ready = nullptr;
};

}  // namespace tarvel
