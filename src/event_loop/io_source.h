// Readiness of a descriptor, for operations that suspend on I/O.
//
// A command that waits on a descriptor registers it once, then awaits readiness and
// retries its non-blocking call:
//
//   auto source = IoSource::watch(descriptor);         // inside the running loop
//   for (;;) {
//     co_await source.value().readable();
//     ssize_t n = ::read(descriptor, buffer, size);
//     if (n < 0 && errno == EAGAIN) { source.value().clear(k_readable); continue; }
//     ...
//   }
//
// Readiness is edge-triggered and remembered until cleared, so a wake-up is never lost
// between two polls. The descriptor stays the caller's; the source only stops watching it
// when it ends. Releasing a pending wait (the operation was cut short) deregisters it; a
// wait must not outlive its source, which declaring the source first guarantees.
#pragma once

#include <cstdint>

#include "event_loop/context.h"
#include "io/result.h"

namespace tarvel {

class Reactor;

struct Ready {};

class IoSource {
 public:
  // Must run inside the running event loop; anything else is an internal fault.
  [[nodiscard]] static Result<IoSource, IoError> watch(int descriptor);

  IoSource(IoSource&& other) noexcept;
  IoSource& operator=(IoSource&&) = delete;
  IoSource(const IoSource&) = delete;
  IoSource& operator=(const IoSource&) = delete;
  ~IoSource();

  class Wait {
   public:
    Wait(IoSource& source, std::uint32_t interest) noexcept
        : source_(&source), interest_(interest) {}
    Wait(Wait&& other) noexcept;
    Wait& operator=(Wait&&) = delete;
    Wait(const Wait&) = delete;
    Wait& operator=(const Wait&) = delete;
    ~Wait();

    Poll<Ready> poll(Context& cx);

   private:
    IoSource* source_;
    std::uint32_t interest_;
    bool registered_ = false;
  };

  [[nodiscard]] Wait readable() noexcept;
  [[nodiscard]] Wait writable() noexcept;
  // Forget readiness after the descriptor answered EAGAIN.
  void clear(std::uint32_t interest) noexcept;

 private:
  IoSource(Reactor& reactor, int descriptor, std::uint32_t token) noexcept
      : reactor_(&reactor), descriptor_(descriptor), token_(token) {}

  Reactor* reactor_;
  int descriptor_;
  std::uint32_t token_;
};

}  // namespace tarvel
