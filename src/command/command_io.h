// A command's reads and writes, as its context hands them out.
//
// Both go through the descriptor streams of the command's context (event_loop/
// descriptor_stream.h): they never block the loop and never change a descriptor's flags,
// and a termination signal cuts them short wherever they wait. `ReadBytes` completes
// with one read's count, 0 at the end of the input, or the `IoError`. `WriteBytes`
// completes once every byte is accepted, going on after short counts and suspending while
// the descriptor takes nothing, or with the first `IoError`; on standard output, the bytes
// the command wrote through `out()` and that are still buffered go first. On descriptors 1
// and 2 a write that fails with EBADF counts as written, as it does for the frame's own
// texts (a stream the parent left unwritable swallows output).
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "event_loop/context.h"
#include "event_loop/descriptor.h"
#include "event_loop/descriptor_stream.h"
#include "io/result.h"
#include "io/standard_streams.h"

namespace tarvel {

class ReadBytes {
 public:
  ReadBytes(StreamTable& streams, Descriptor descriptor, std::span<char> buffer) noexcept
      : streams_(&streams), descriptor_(descriptor), buffer_(buffer) {}

  Poll<Result<std::size_t, IoError>> poll(Context& cx);

 private:
  StreamTable* streams_;
  Descriptor descriptor_;
  std::span<char> buffer_;
};

class WriteBytes {
 public:
  // `out` is standard output's writer when `descriptor` is 1, null otherwise.
  WriteBytes(StreamTable& streams, Descriptor descriptor, std::string_view bytes,
             StandardOutput* out) noexcept
      : streams_(&streams), descriptor_(descriptor), bytes_(bytes), out_(out) {}

  Poll<IoStatus> poll(Context& cx);

 private:
  [[nodiscard]] IoStatus ended_by(const IoError& error) noexcept;

  StreamTable* streams_;
  Descriptor descriptor_;
  std::string_view bytes_;
  StandardOutput* out_;
  std::size_t accepted_ = 0;
};

}  // namespace tarvel
