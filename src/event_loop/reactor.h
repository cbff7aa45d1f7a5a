// The I/O reactor: the kernel's readiness poller and the descriptors it watches.
//
// The poller is chosen at configure time (cmake/Platform.cmake): epoll where the system has
// it (reactor_epoll.cpp), poll(2) on every other POSIX system (reactor_poll.cpp). Either
// way the reactor owns two descriptors of its own, made before anything else the program
// opens and closed when it ends: the epoll descriptor and an eventfd, or the two ends of a
// self-pipe. Both carry wake-ups from outside a turn.
//
// Registrations are named by tokens that carry their slot's generation, so a token outlives
// its registration harmlessly: it finds nothing, and an event that was already seen for it
// is dropped. A turn only records readiness and calls wakers; it never polls an operation
// itself.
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

enum class Interest : std::uint8_t { Readable = 1u << 0, Writable = 1u << 1 };

struct ReactorToken {
  SlotHandle slot;
  friend bool operator==(const ReactorToken&, const ReactorToken&) = default;
};

class Reactor {
 public:
  // Creates the reactor's two descriptors: the epoll descriptor, then the wake-up eventfd
  // registered with it; or the self-pipe, both ends in one call. Nothing else the program
  // makes comes before them, so a process short of descriptors fails here, the same way
  // with either poller: with fewer than two descriptors to spare.
  [[nodiscard]] static Result<Reactor, IoError> create();

  Reactor(Reactor&& other) noexcept;
  Reactor& operator=(Reactor&&) = delete;
  Reactor(const Reactor&) = delete;
  Reactor& operator=(const Reactor&) = delete;
  ~Reactor();

  // Waits until at least one watched descriptor is ready, a signal interrupts the wait, or
  // `timeout_milliseconds` have passed (-1: no limit; 0: only what is pending already, never
  // blocking), then records readiness, wakes the waiters and calls the listeners. A wait a
  // signal interrupted still looks, without waiting, at what is pending, the signal channel
  // among it, before the turn ends.
  void turn(int timeout_milliseconds);

  // Makes a blocked `turn` return; callable from anywhere the reactor is alive.
  void wake() const noexcept;

  // Watches a descriptor for readiness, edge-triggered: readiness is remembered until
  // cleared. One the poller cannot watch never blocks, so it counts as always ready: with
  // epoll, everything it refuses (a regular file without readiness of its own, a directory,
  // the null device); with poll, a regular file or a directory that poll reports both
  // readable and writable, a device that never blocks (the null, zero and full devices), and
  // a descriptor closed while it is watched. A closed
  // descriptor or a path handle cannot be watched: EBADF. A descriptor may be watched by
  // several registrations at once (a command watches standard input while its stream does),
  // each with readiness of its own: poll asks for it once per registration, and epoll, which
  // takes one registration per descriptor number, watches a duplicate of its own for the
  // second and later ones, closed with the registration. Where the two pollers differ: a
  // descriptor closed while epoll watches it leaves epoll's list, and its waits wait on.
  [[nodiscard]] Result<ReactorToken, IoError> add(Descriptor descriptor);
  // Calls `listener` at the end of every turn in which the descriptor was readable, until
  // the registration is removed; level-triggered, so what the listener leaves unread is
  // reported again.
  [[nodiscard]] Result<ReactorToken, IoError> listen(Descriptor descriptor, Waker listener);
  // Ends a registration; a token that no longer names one changes nothing.
  void remove(ReactorToken token) noexcept;

  [[nodiscard]] bool contains(ReactorToken token) const noexcept;
  [[nodiscard]] bool is_ready(ReactorToken token, Interest interest) const noexcept;
  // Whether the poller cannot watch the descriptor, so that it counts as always ready.
  [[nodiscard]] bool is_always_ready(ReactorToken token) const noexcept;
  // Forgets readiness after the descriptor answered EAGAIN; an always-ready one stays ready.
  void clear_ready(ReactorToken token, Interest interest) noexcept;
  // The waker to call once, the next time the descriptor becomes ready for `interest`.
  void set_waiter(ReactorToken token, Interest interest, Waker waker) noexcept;

 private:
  struct Source {
    Descriptor descriptor{-1};
    // What the kernel watches: the descriptor, or a duplicate the poller made and closes.
    Descriptor watched{-1};
    std::uint8_t ready = 0;
    bool always_ready = false;
    Waker reader;
    Waker writer;
    Waker listener;  // set for a listening registration
  };

  Reactor(Descriptor wait_descriptor, Descriptor wake_descriptor) noexcept
      : wait_descriptor_(wait_descriptor), wake_descriptor_(wake_descriptor) {}

  // Defined by the poller's own file.
  Result<ReactorToken, IoError> register_source(Descriptor descriptor, Source source);
  void forget(const Source& source) const noexcept;

  static constexpr std::uint8_t k_ready_both =
      static_cast<std::uint8_t>(Interest::Readable) | static_cast<std::uint8_t>(Interest::Writable);

  // Records readiness seen by a turn and wakes the side that became ready.
  static void mark_ready(Source& source, bool readable, bool writable) noexcept;
  // Reads a wake-up channel until it is empty.
  static void drain(Descriptor descriptor) noexcept;

  // What a turn waits on: the epoll descriptor, or the self-pipe's read end.
  Descriptor wait_descriptor_;
  // What `wake` writes to: the eventfd, or the self-pipe's write end.
  Descriptor wake_descriptor_;
  // The signal channel and a command's descriptor or two: more is rare and goes to the heap.
  SlotTable<Source, 2> sources_;
};

}  // namespace tarvel
