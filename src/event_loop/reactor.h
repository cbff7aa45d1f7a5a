// The I/O reactor: one epoll instance and the descriptors it watches.
//
// The reactor owns the epoll descriptor and its wake-up eventfd (for wake-ups from outside a
// turn) and closes both when it ends. Registrations are named by tokens that carry their
// slot's generation, so a token outlives its registration harmlessly: it finds nothing,
// and an event that was already queued for it is dropped. A turn only records readiness and
// calls wakers; it never polls an operation itself.
//
// Operations register through `IoSource` (io_source.h); the signal facility listens on its
// wake-up channel like any other registration. The reactor must not move while anything is
// registered with it: registrations point back at it.
#pragma once

#include <cstdint>

#include "event_loop/context.h"
#include "event_loop/descriptor.h"
#include "event_loop/slot_table.h"
#include "io/result.h"

namespace tarvel {

enum class Interest : std::uint8_t { readable = 1u << 0, writable = 1u << 1 };

struct ReactorToken {
  SlotHandle slot;
  friend bool operator==(const ReactorToken&, const ReactorToken&) = default;
};

class Reactor {
 public:
  // Creates the epoll descriptor, then the wake-up eventfd registered with it. Nothing else
  // the program makes comes before them, so a process short of descriptors fails here.
  [[nodiscard]] static Result<Reactor, IoError> create();

  Reactor(Reactor&& other) noexcept;
  Reactor& operator=(Reactor&&) = delete;
  Reactor(const Reactor&) = delete;
  Reactor& operator=(const Reactor&) = delete;
  ~Reactor();

  // Waits until at least one watched descriptor is ready, a signal interrupts the wait, or
  // `timeout_milliseconds` have passed (-1: no limit; 0: only what is pending already, never
  // blocking), then records readiness, wakes the waiters and calls the listeners.
  void turn(int timeout_milliseconds);

  // Makes a blocked `turn` return; callable from anywhere the reactor is alive.
  void wake() const noexcept;

  // Watches a descriptor for readiness, edge-triggered. One that epoll cannot watch (a
  // regular file, the null device) never blocks, so it counts as always ready.
  [[nodiscard]] Result<ReactorToken, IoError> add(Descriptor descriptor);
  // Calls `listener` at the end of every turn in which the descriptor was readable, until
  // the registration is removed; level-triggered, so what the listener leaves unread is
  // reported again.
  [[nodiscard]] Result<ReactorToken, IoError> listen(Descriptor descriptor, Waker listener);
  // Ends a registration; a token that no longer names one changes nothing.
  void remove(ReactorToken token) noexcept;

  [[nodiscard]] bool contains(ReactorToken token) const noexcept;
  [[nodiscard]] bool is_ready(ReactorToken token, Interest interest) const noexcept;
  // Whether epoll refused the descriptor, so that it counts as always ready.
  [[nodiscard]] bool is_always_ready(ReactorToken token) const noexcept;
  // Forgets readiness after the descriptor answered EAGAIN; an always-ready one stays ready.
  void clear_ready(ReactorToken token, Interest interest) noexcept;
  // The waker to call once, the next time the descriptor becomes ready for `interest`.
  void set_waiter(ReactorToken token, Interest interest, Waker waker) noexcept;

 private:
  struct Source {
    Descriptor descriptor{-1};
    std::uint8_t ready = 0;
    bool always_ready = false;
    Waker reader;
    Waker writer;
    Waker listener;  // set for a listening registration
  };

  Reactor(Descriptor epoll_descriptor, Descriptor wake_descriptor) noexcept
      : epoll_descriptor_(epoll_descriptor), wake_descriptor_(wake_descriptor) {}

  Result<ReactorToken, IoError> register_source(Descriptor descriptor, std::uint32_t events,
                                                Source source);

  Descriptor epoll_descriptor_;
  Descriptor wake_descriptor_;
  // The signal channel and a command's descriptor or two: more is rare and goes to the heap.
  SlotTable<Source, 2> sources_;
};

}  // namespace tarvel
