// A descriptor a test made, owned by one holder and closed when it ends.
//
// Moving it in hands the number over: the holder's own descriptor is closed first, so a
// move never keeps a descriptor open in an object the test has stopped looking at (a pipe
// end left open there would keep a child from ever seeing end of file).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

#include "platform/portable_calls.h"

namespace tarvel::testing {

class Fd {
 public:
  Fd() noexcept = default;
  explicit Fd(int number) noexcept : number_(number) {}
  Fd(Fd&& other) noexcept : number_(std::exchange(other.number_, -1)) {}
  // Self-assignment leaves the descriptor open: the exchange empties `other` before reset.
  Fd& operator=(Fd&& other) noexcept {
    reset(std::exchange(other.number_, -1));
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  [[nodiscard]] int get() const noexcept { return number_; }
  [[nodiscard]] bool valid() const noexcept { return number_ >= 0; }
  // Closes what it holds and takes `number` (none by default).
  void reset(int number = -1) noexcept {
    if (number_ >= 0 && number_ != number) (void)::close(number_);
    number_ = number;
  }

 private:
  int number_ = -1;
};

// The two ends of a pipe, close-on-exec and blocking, as a shell hands a pipe over.
struct PipeEnds {
  Fd read;
  Fd write;
};

inline PipeEnds blocking_pipe() {
  int ends[2];
  if (platform::make_pipe(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  return {Fd(ends[0]), Fd(ends[1])};
}

}  // namespace tarvel::testing
