// Readiness of a descriptor, for operations that suspend on I/O.
//
// It is the layer under the descriptor streams (streams/descriptor_stream.h), through which a
// command reads and writes. Used on its own, it suits calls that cannot block: on a
// descriptor whose own open file description is non-blocking, an operation registers it
// once, then awaits readiness and retries its call:
//
//   Result<IoSource, IoError> source = co_await IoSource::watch(descriptor);
//   if (!source.ok()) co_return Err{Failure::from_io_error(source.error())};
//   for (;;) {
//     co_await source.value().readable();
//     ssize_t n = ::read(descriptor.number, buffer, size);
//     if (n < 0 && errno == EAGAIN) { source.value().clear(Interest::Readable); continue; }
//     ...
//   }
//
// A blocking descriptor (a standard stream, as a shell hands it over) must not be read this
// way: another process can take the input between the wake-up and the read, which then
// blocks the loop.
//
// Readiness is edge-triggered and remembered until cleared, so a wake-up is never lost
// between two polls. A wait that finds its descriptor ready counts against the loop's
// fairness budget, and yields once it is spent (fairness.h). Any open descriptor but a path
// handle can be watched: one that never blocks (a regular file, the null device) is always
// ready; reactor.h says how each poller tells. The descriptor stays the caller's; the source
// only stops watching it when it ends. A wait holds its own token, not a pointer to its
// source, so moving the source while a wait exists is safe; releasing a pending wait (the
// operation was cut short) deregisters it, and a wait polled after its source has ended is
// an internal fault, never a wake-up of whatever reuses the slot.
#pragma once

#include "event_loop/context.h"
#include "event_loop/descriptor.h"
#include "event_loop/reactor.h"
#include "io/result.h"

namespace tarvel {

struct Ready {};

class IoSource {
 public:
  // Completes on its first poll with the registration, made with the reactor of the context
  // it is polled with.
  class Watch {
   public:
    explicit Watch(Descriptor descriptor) noexcept : descriptor_(descriptor) {}
    Poll<Result<IoSource, IoError>> poll(Context& cx);

   private:
    Descriptor descriptor_;
  };

  [[nodiscard]] static Watch watch(Descriptor descriptor) noexcept { return Watch(descriptor); }
  // The same at once, for an operation that registers the descriptor inside its own poll.
  [[nodiscard]] static Result<IoSource, IoError> watch_now(Context& cx, Descriptor descriptor);

  IoSource(IoSource&& other) noexcept;
  IoSource& operator=(IoSource&& other) noexcept;
  IoSource(const IoSource&) = delete;
  IoSource& operator=(const IoSource&) = delete;
  ~IoSource();

  class Wait {
   public:
    Wait(Reactor& reactor, ReactorToken token, Interest interest) noexcept
        : reactor_(&reactor), token_(token), interest_(interest) {}
    Wait(Wait&& other) noexcept;
    Wait& operator=(Wait&&) = delete;
    Wait(const Wait&) = delete;
    Wait& operator=(const Wait&) = delete;
    ~Wait();

    Poll<Ready> poll(Context& cx);

   private:
    Reactor* reactor_;
    ReactorToken token_;
    Interest interest_;
    bool registered_ = false;
  };

  [[nodiscard]] Wait readable() const { return wait(Interest::Readable); }
  [[nodiscard]] Wait writable() const { return wait(Interest::Writable); }
  // Forget readiness after the descriptor answered EAGAIN.
  void clear(Interest interest) noexcept;

  [[nodiscard]] Descriptor descriptor() const noexcept { return descriptor_; }
  // True for a descriptor the poller cannot watch (reactor.h): its calls never wait, so it
  // is always ready.
  [[nodiscard]] bool always_ready() const noexcept;

 private:
  IoSource(Reactor& reactor, Descriptor descriptor, ReactorToken token) noexcept
      : reactor_(&reactor), descriptor_(descriptor), token_(token) {}

  [[nodiscard]] Wait wait(Interest interest) const;

  Reactor* reactor_;  // null once moved from
  Descriptor descriptor_;
  ReactorToken token_;
};

}  // namespace tarvel
