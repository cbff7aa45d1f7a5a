// A command's descriptor streams: one per descriptor and direction, opened on first use.
//
// A stream opens with the reactor of the context that first polls it; the table must outlive
// every operation that uses it and end before the loop. A descriptor's streams last until
// the descriptor is closed through an OwnedDescriptor (owned_descriptor.h), which ends them
// first (a command's `close` does so too), or else until the table ends with the command:
// a number the system hands out again meets no old stream.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "event_loop/context.h"
#include "event_loop/descriptor.h"
#include "io/result.h"
#include "streams/descriptor_stream.h"
#include "streams/owned_descriptor.h"

namespace tarvel {

class StreamTable {
 public:
  StreamTable() = default;
  StreamTable(const StreamTable&) = delete;
  StreamTable& operator=(const StreamTable&) = delete;

  // The stream of that descriptor and direction, opened with `cx` on first use.
  [[nodiscard]] Result<DescriptorStream*, IoError> get(Context& cx, Descriptor descriptor,
                                                       Direction direction);

  // Takes a descriptor whose description the program made itself, non-blocking: its streams
  // use it directly and wait on EAGAIN, and the owner it comes back as ends them when it
  // closes.
  [[nodiscard]] OwnedDescriptor adopt(int number);
  // Ends every stream of the descriptor and forgets everything known of its number, before
  // the number is closed and handed out again.
  void end(Descriptor descriptor) noexcept;
  // Whether the stream with that id (DescriptorStream::id) has not ended.
  [[nodiscard]] bool holds(std::uint64_t id) const noexcept;

 private:
  [[nodiscard]] bool is_adopted(Descriptor descriptor) const noexcept;

  std::vector<Descriptor> adopted_;
  // A command holds a stream or two; each is on the heap so that it stays put.
  std::vector<std::unique_ptr<DescriptorStream>> streams_;
};

}  // namespace tarvel
