// The event loop's signal facility: streams of deliveries of one signal number.
//
// The first open of a number in the process installs a process-wide handler (SA_SIGINFO,
// SA_RESTART, empty mask) that is never removed; the outcome of that installation is
// remembered and repeated by later opens. The handler calls a previously installed handler
// function first, records the delivery and writes one byte to the process-wide wake-up
// channel. The facility listens on that channel with its loop's reactor: after a turn in
// which the channel was readable it empties it and broadcasts one notification per signal
// delivered since the last broadcast (several deliveries combine) to the streams open at
// that moment. A stream counts everything broadcast before it was opened as seen.
//
// Streams and their waits hold handles into the facility, not pointers to each other, so
// moving a stream while a wait exists is safe, and a wait polled after its stream has ended
// is an internal fault. The facility belongs to its event loop and is reached only through
// the context of a poll.
#pragma once

#include <signal.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "event_loop/context.h"
#include "event_loop/reactor.h"
#include "event_loop/slot_table.h"
#include "io/result.h"

namespace tarvel {

struct SignalSeen {};

class SignalFacility;

// One past the highest signal number the facility takes; larger ones are refused with
// EINVAL. NSIG is not POSIX, so the bound is our own: it covers Linux's 64 signals, real-time
// ones included, and every classic signal of the other systems (FreeBSD's real-time signals
// past 64 are refused).
inline constexpr int k_signal_number_limit = 65;
static_assert(SIGINT < k_signal_number_limit && SIGTERM < k_signal_number_limit &&
              SIGHUP < k_signal_number_limit);

// Completes once a notification has been broadcast since the stream last saw one.
class SignalWait {
 public:
  SignalWait(SignalFacility& facility, SlotHandle subscription) noexcept
      : facility_(&facility), subscription_(subscription) {}
  SignalWait(SignalWait&& other) noexcept;
  SignalWait& operator=(SignalWait&&) = delete;
  SignalWait(const SignalWait&) = delete;
  SignalWait& operator=(const SignalWait&) = delete;
  ~SignalWait();

  Poll<SignalSeen> poll(Context& cx);

 private:
  SignalFacility* facility_;  // null once moved from
  SlotHandle subscription_;
};

class SignalStream {
 public:
  SignalStream(SignalStream&& other) noexcept;
  SignalStream& operator=(SignalStream&&) = delete;
  SignalStream(const SignalStream&) = delete;
  SignalStream& operator=(const SignalStream&) = delete;
  // Ends the subscription; the handler stays installed.
  ~SignalStream();

  [[nodiscard]] SignalWait wait() const;

 private:
  friend class SignalFacility;
  SignalStream(SignalFacility& facility, SlotHandle subscription) noexcept
      : facility_(&facility), subscription_(subscription) {}

  SignalFacility* facility_;  // null once moved from
  SlotHandle subscription_;
};

class SignalFacility {
 public:
  // Makes the process-wide wake-up channel on the first call in the process and listens on
  // it with `reactor`. The channel is never closed, because the handlers outlive every loop;
  // a failure to make it or to listen on it is an internal fault.
  explicit SignalFacility(Reactor& reactor);
  SignalFacility(SignalFacility&&) = delete;
  SignalFacility& operator=(SignalFacility&&) = delete;
  SignalFacility(const SignalFacility&) = delete;
  SignalFacility& operator=(const SignalFacility&) = delete;
  ~SignalFacility();

  // Fails with the OS error of a failed sigaction.
  [[nodiscard]] Result<SignalStream, IoError> open_signal_stream(int number);

  // Installs the handler of `number` as the first open of a stream does, without a stream:
  // for code that must be able to tell a delivery before any loop listens for it. The
  // outcome is remembered and repeated, exactly as for an open.
  [[nodiscard]] static IoStatus install_handler(int number);
  // Whether the handler has seen `number` at least once; never reset. Safe in a handler.
  [[nodiscard]] static bool delivered(int number) noexcept;

  // How many streams are open now, for tests that check what was released.
  [[nodiscard]] std::size_t open_stream_count() const noexcept {
    return subscriptions_.live_count();
  }

 private:
  friend class SignalStream;
  friend class SignalWait;

  struct Subscription {
    int number = 0;
    std::uint64_t seen = 0;
    Waker waker;
    bool waiting = false;
  };

  static void on_channel_readable(void* facility) noexcept;
  void broadcast_pending_signals() noexcept;

  Reactor& reactor_;
  ReactorToken channel_;
  SlotTable<Subscription, 4> subscriptions_;
  std::array<std::uint64_t, k_signal_number_limit> broadcasts_{};
};

// The read end of the process-wide wake-up channel, made on first use.
[[nodiscard]] int signal_channel_read_end();
// The same, or -1 while it has not been made.
[[nodiscard]] int signal_channel_read_end_if_made() noexcept;
// Writes a wake-up to the channel, as a handler does, for code that had to empty it while
// waiting on it itself: the loop then still broadcasts what is pending.
void wake_signal_channel() noexcept;

}  // namespace tarvel
