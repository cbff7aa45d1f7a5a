// The I/O reactor: one epoll instance and the descriptors it watches.
//
// The reactor owns the epoll descriptor and its own wake-up eventfd (for wake-ups from
// outside the loop) and closes both when it ends. Other descriptors are registered
// edge-triggered through `IoSource` (io_source.h); the process-wide signal channel is
// watched too, and a turn in which it became readable ends with the signal broadcast.
// A turn only records readiness and calls wakers; it never polls an operation itself.
#pragma once

#include <cstdint>
#include <vector>

#include "event_loop/context.h"
#include "io/result.h"

namespace tarvel {

inline constexpr std::uint32_t k_readable = 1u << 0;
inline constexpr std::uint32_t k_writable = 1u << 1;

class Reactor {
 public:
  // Creates the epoll descriptor, then the wake-up eventfd registered with it.
  [[nodiscard]] static Result<Reactor, IoError> create();

  Reactor(Reactor&& other) noexcept;
  Reactor& operator=(Reactor&&) = delete;
  Reactor(const Reactor&) = delete;
  Reactor& operator=(const Reactor&) = delete;
  ~Reactor();

  // Adds the read end of the signal channel to the watched descriptors.
  [[nodiscard]] IoStatus watch_signal_channel(int descriptor);

  // Blocks until at least one watched descriptor is ready or a signal interrupts the
  // wait, then records readiness and wakes the waiters.
  void turn();

  // Makes a blocked `turn` return; callable from anywhere the descriptor is valid.
  void wake() const noexcept;

  // Registrations of `IoSource`; a token names one slot.
  [[nodiscard]] Result<std::uint32_t, IoError> add_source(int descriptor);
  void remove_source(std::uint32_t token, int descriptor) noexcept;
  [[nodiscard]] bool is_ready(std::uint32_t token, std::uint32_t interest) const noexcept;
  void clear_ready(std::uint32_t token, std::uint32_t interest) noexcept;
  void set_waiter(std::uint32_t token, std::uint32_t interest, Waker waker) noexcept;

 private:
  struct Source {
    std::uint32_t ready = 0;
    Waker reader;
    Waker writer;
    bool in_use = false;
  };

  Reactor(int epoll_descriptor, int wake_descriptor) noexcept
      : epoll_descriptor_(epoll_descriptor), wake_descriptor_(wake_descriptor) {}

  int epoll_descriptor_;
  int wake_descriptor_;
  std::vector<Source> sources_;
};

}  // namespace tarvel
