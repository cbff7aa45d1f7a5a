// Fakes for driving pollable operations by hand: a gate that completes when a test opens
// it, a random source whose draws a test fixes, and a context that records wake-ups.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

#include "event_loop/context.h"

namespace tarvel::testing {

class ScriptedRandom final : public RandomSource {
 public:
  ScriptedRandom() = default;
  explicit ScriptedRandom(std::deque<std::uint32_t> draws) : draws_(std::move(draws)) {}

  // Once the script is used up every draw is 0.
  std::uint32_t index_below(std::uint32_t bound) noexcept override {
    ++calls_;
    bounds_seen_ = bound;
    if (draws_.empty()) return 0;
    const std::uint32_t draw = draws_.front();
    draws_.pop_front();
    return draw % bound;
  }
  void then(std::uint32_t draw) { draws_.push_back(draw); }
  [[nodiscard]] int calls() const { return calls_; }
  [[nodiscard]] std::uint32_t last_bound() const { return bounds_seen_; }

 private:
  std::deque<std::uint32_t> draws_;
  int calls_ = 0;
  std::uint32_t bounds_seen_ = 0;
};

// Completes every wait with its value once opened; counts the waits that are alive, so a
// test can see that releasing an operation destroyed what it was waiting on.
class Gate {
 public:
  class Wait {
   public:
    explicit Wait(Gate& gate) : gate_(&gate) { ++gate_->waits_alive_; }
    Wait(Wait&& other) noexcept : gate_(other.gate_) { ++gate_->waits_alive_; }
    Wait(const Wait&) = delete;
    Wait& operator=(const Wait&) = delete;
    Wait& operator=(Wait&&) = delete;
    ~Wait() { --gate_->waits_alive_; }

    Poll<int> poll(Context& cx) {
      ++gate_->polls_;
      if (gate_->value_) return *gate_->value_;
      gate_->waker_ = cx.waker;
      return std::nullopt;
    }

   private:
    Gate* gate_;
  };

  [[nodiscard]] Wait wait() { return Wait(*this); }
  void open(int value) {
    value_ = value;
    waker_.wake();
  }
  [[nodiscard]] int waits_alive() const { return waits_alive_; }
  [[nodiscard]] int polls() const { return polls_; }

 private:
  std::optional<int> value_;
  Waker waker_;
  int waits_alive_ = 0;
  int polls_ = 0;
};

// A context for polling by hand; `woken` counts the wake-ups it received.
struct ManualContext {
  explicit ManualContext(RandomSource& random)
      : cx{Waker(&ManualContext::on_wake, this), &random} {}
  ManualContext(const ManualContext&) = delete;
  ManualContext& operator=(const ManualContext&) = delete;

  static void on_wake(void* self) noexcept { ++static_cast<ManualContext*>(self)->woken; }

  Context cx;
  int woken = 0;
};

}  // namespace tarvel::testing
