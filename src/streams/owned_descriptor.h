// A descriptor the program opened for a command, owned by one holder.
//
// Its streams (descriptor_stream.h) are keyed by the descriptor's number, and the system
// hands a closed number out again, so closing must end them first: `close` (and the destructor)
// ends every stream the table holds for the number, then closes it. A number the system later
// hands out again meets no old stream. The table must outlive the owner while it holds a
// number, which the command's context arranges: its table outlives the command's coroutine.
//
// A descriptor made by the program itself (a file it opened, a pipe, a socket) has an open
// file description nobody else shares; where the program made that description non-blocking,
// the table is told so (`StreamTable::adopt`), and its stream waits on EAGAIN instead of
// taking it for the choice of another holder.
#pragma once

#include <utility>

#include "event_loop/descriptor.h"

namespace tarvel {

class StreamTable;

class OwnedDescriptor {
 public:
  OwnedDescriptor() noexcept = default;
  // Takes `number`; `streams` (none for a descriptor no stream may see) is told when it closes.
  OwnedDescriptor(int number, StreamTable* streams) noexcept : number_(number), streams_(streams) {}
  OwnedDescriptor(OwnedDescriptor&& other) noexcept
      : number_(std::exchange(other.number_, -1)), streams_(other.streams_) {}
  OwnedDescriptor& operator=(OwnedDescriptor&& other) noexcept {
    if (this != &other) {
      close();
      number_ = std::exchange(other.number_, -1);
      streams_ = other.streams_;
    }
    return *this;
  }
  OwnedDescriptor(const OwnedDescriptor&) = delete;
  OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;
  ~OwnedDescriptor() { close(); }

  [[nodiscard]] Descriptor descriptor() const noexcept { return Descriptor{number_}; }
  [[nodiscard]] bool is_open() const noexcept { return number_ >= 0; }

  // Ends the descriptor's streams, then closes it. What close(2) says is not reported: the
  // number is gone either way, and a retry after EINTR could close a number reused meanwhile.
  void close() noexcept;
  // Gives the number up without closing it; its streams end, since another holder takes over.
  [[nodiscard]] int release() noexcept;

 private:
  int number_ = -1;
  StreamTable* streams_ = nullptr;
};

}  // namespace tarvel
