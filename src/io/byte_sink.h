// The one place the standard-stream writers reach the operating system.
//
// A `ByteSink` is a single write(2)-shaped call. The writers hold one by reference, so a
// test can hand them a sink that accepts short counts, zero bytes or any error number on
// cue; the program itself uses `DescriptorSink` over descriptors 1 and 2.
#pragma once

#include <cstddef>

namespace tarvel {

// What one write call did: `count` bytes accepted, or `count` < 0 and `error` holds the
// error number the call left in errno, or `k_write_cut_short`.
struct RawWrite {
  long count;
  int error;
};

// Not an error number: the sink gave up waiting for room because a termination signal
// arrived, and the run is to end as that signal ends it.
inline constexpr int k_write_cut_short = -1;

class ByteSink {
 public:
  virtual RawWrite write(const char* data, std::size_t size) noexcept = 0;
  // From now on others may write to the descriptor too (a command's own writes): a sink that
  // trusted an earlier look at its room forgets it.
  virtual void forget_room() noexcept {}

 protected:
  constexpr ByteSink() = default;
  ~ByteSink() = default;
  ByteSink(const ByteSink&) = default;
  ByteSink& operator=(const ByteSink&) = default;
};

class DescriptorSink final : public ByteSink {
 public:
  constexpr explicit DescriptorSink(int descriptor) : descriptor_(descriptor) {}
  RawWrite write(const char* data, std::size_t size) noexcept override;

 private:
  int descriptor_;
};

}  // namespace tarvel
