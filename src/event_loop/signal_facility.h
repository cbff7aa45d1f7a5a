// The event loop's signal facility: streams of deliveries of one signal number.
//
// The first open of a number installs a process-wide handler (SA_SIGINFO, SA_RESTART,
// empty mask) that is never removed; the outcome of that installation is remembered and
// repeated by later opens. The handler calls a previously installed handler function
// first, records the delivery and writes one byte to the process-wide wake-up channel.
// After a reactor turn in which the channel became readable, the loop broadcasts one
// notification per signal delivered since the last broadcast (several deliveries
// combine) to the streams subscribed at that moment. A stream counts everything
// broadcast before it was opened as seen.
#pragma once

#include <cstddef>
#include <cstdint>

#include "event_loop/context.h"
#include "io/result.h"

namespace tarvel {

struct SignalSeen {};

class SignalStream;

// Completes once a notification has been broadcast since the stream last saw one.
class SignalWait {
 public:
  explicit SignalWait(SignalStream& stream) noexcept : stream_(&stream) {}
  SignalWait(SignalWait&& other) noexcept;
  SignalWait& operator=(SignalWait&&) = delete;
  SignalWait(const SignalWait&) = delete;
  SignalWait& operator=(const SignalWait&) = delete;
  ~SignalWait();

  Poll<SignalSeen> poll(Context& cx);

 private:
  SignalStream* stream_;
};

class SignalStream {
 public:
  SignalStream(SignalStream&& other) noexcept;
  SignalStream& operator=(SignalStream&&) = delete;
  SignalStream(const SignalStream&) = delete;
  SignalStream& operator=(const SignalStream&) = delete;
  // Ends the subscription; the handler stays installed.
  ~SignalStream();

  [[nodiscard]] SignalWait wait() noexcept { return SignalWait(*this); }
  [[nodiscard]] int number() const noexcept;

 private:
  friend class SignalWait;
  friend Result<SignalStream, IoError> open_signal_stream(int number);
  explicit SignalStream(std::size_t subscription) noexcept : subscription_(subscription) {}

  static constexpr std::size_t k_moved_from = SIZE_MAX;
  std::size_t subscription_;
};

// Must run on the event-loop thread inside the running loop; anything else is an
// internal fault. Fails with the OS error of a failed sigaction.
[[nodiscard]] Result<SignalStream, IoError> open_signal_stream(int number);

// For the event loop: the channel is made once per process and never closed, because
// the handlers outlive every loop. A failure to make it is an internal fault.
[[nodiscard]] int signal_channel_read_end();
// For the reactor, after a turn in which the channel became readable.
void broadcast_pending_signals() noexcept;

// How many streams are open now, for tests that check what was released.
[[nodiscard]] std::size_t open_signal_stream_count() noexcept;

}  // namespace tarvel
