// A byte sink for tests: each write call takes the next step of a script, and once the
// script is used up every call accepts all it is given. What was accepted is kept, so a
// test can compare it with the bytes a real descriptor would have received.
#pragma once

#include <cerrno>
#include <cstddef>
#include <deque>
#include <string>

#include "io/byte_sink.h"

namespace tarvel::testing {

struct Step {
  enum class Kind { AcceptAtMost, Fail, AcceptNothing } kind;
  std::size_t amount = 0;  // bytes for accept_at_most, errno for fail
};

inline Step accept_at_most(std::size_t bytes) { return {Step::Kind::AcceptAtMost, bytes}; }
inline Step fail_with(int error) { return {Step::Kind::Fail, static_cast<std::size_t>(error)}; }
inline Step accept_nothing() { return {Step::Kind::AcceptNothing, 0}; }

class ScriptedSink final : public ByteSink {
 public:
  ScriptedSink() = default;
  explicit ScriptedSink(std::deque<Step> script) : script_(std::move(script)) {}

  RawWrite write(const char* data, std::size_t size) noexcept override {
    ++calls_;
    if (script_.empty()) {
      accepted_.append(data, size);
      return {static_cast<long>(size), 0};
    }
    const Step step = script_.front();
    script_.pop_front();
    switch (step.kind) {
      case Step::Kind::AcceptAtMost: {
        const std::size_t count = step.amount < size ? step.amount : size;
        accepted_.append(data, count);
        return {static_cast<long>(count), 0};
      }
      case Step::Kind::Fail:
        return {-1, static_cast<int>(step.amount)};
      case Step::Kind::AcceptNothing:
        break;
    }
    return {0, 0};
  }

  void then(Step step) { script_.push_back(step); }
  [[nodiscard]] const std::string& accepted() const { return accepted_; }
  [[nodiscard]] int calls() const { return calls_; }

 private:
  std::deque<Step> script_;
  std::string accepted_;
  int calls_ = 0;
};

}  // namespace tarvel::testing
