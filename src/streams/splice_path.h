// Moving bytes between two descriptor streams with splice(2), so that they never pass
// through the program's memory.
//
// Between a pipe and a pipe or a regular file (either way round), where the system has
// splice(2) (platform/portable_calls.h). SPLICE_F_NONBLOCK makes the pipe's side of that one
// call non-blocking whatever the description's flags, and the calls go to the streams' own
// descriptions as reads and writes do; the file's side never waits for another process. An
// EAGAIN names no side, so the path asks poll(2) which one cannot go on and waits for that
// one. Sockets, terminals and devices are left to reads and writes: splice's non-blocking
// flag does not reach every one of their calls.
#pragma once

#include <cstddef>

#include "event_loop/context.h"
#include "io/result.h"
#include "streams/descriptor_stream.h"

namespace tarvel {

class SplicePath {
 public:
  // Whether this build has splice(2) at all.
  [[nodiscard]] static bool built() noexcept;
  // Whether a splice may be tried from `in` to `out`: the system has splice(2), one of them
  // is a pipe and the other a pipe or a regular file. The kernel may still refuse a pair that
  // passes (EINVAL: a file opened with O_APPEND, a file system without splice; EBADF: a
  // descriptor not opened for that direction); the bytes then go through a buffer.
  [[nodiscard]] static bool may_splice(const DescriptorStream& in, const DescriptorStream& out);
  // One splice of at most `most` bytes (at least one) from `in` to `out`: how many moved, 0 at
  // the end of the input, or the error. Pending while the input has nothing to give or the
  // output no room, or while it yields its turn.
  static Poll<Result<std::size_t, IoError>> poll(Context& cx, DescriptorStream& in,
                                                 DescriptorStream& out, std::size_t most);
};

}  // namespace tarvel
