// Opening a path for a command, through the loop, as a descriptor the command owns.
//
// Every open is close-on-exec, never makes a terminal the controlling one (O_NOCTTY), and is
// non-blocking (O_NONBLOCK): the description is the program's own, so its streams wait on
// EAGAIN through the loop (streams/owned_descriptor.h) and no call on it blocks. The mode
// says what the command means to do:
//
// | mode       | flags                         | a file that is missing |
// |------------|-------------------------------|------------------------|
// | read       | O_RDONLY                      | ENOENT                 |
// | write      | O_WRONLY, from the start      | ENOENT                 |
// | append     | O_WRONLY, O_APPEND, O_CREAT   | created                |
// | create     | O_WRONLY, O_CREAT, O_TRUNC    | created                |
// | create_new | O_WRONLY, O_CREAT, O_EXCL     | created (EEXIST if it exists) |
//
// A file made here gets mode 0666 less the process's umask.
//
// FIFOs wait for the other side, as a blocking open would, but through the loop, so a
// termination signal cuts them short and nothing else stops:
// - Opened for reading, a FIFO without a writer reads 0 at once, which is not its end. The
//   operation completes only once a writer has come: the FIFO is readable (a writer wrote)
//   or reports a hang-up (a writer came and went, so it is at its end). Before any writer
//   the kernel reports neither, so the wait costs nothing. Reads then go to the end of
//   what the writers send, as on any pipe.
// - Opened for writing, a FIFO without a reader refuses the open (ENXIO), and nothing
//   reports readiness for a reader's arrival; the open is tried again on a timer, first
//   after 1 ms, then after twice the last wait, at most 100 ms apart, for as long as it
//   takes: a reader that comes is met within 100 ms, and a FIFO nobody reads costs ten
//   opens a second. ENXIO from anything but a FIFO (a socket, a device without its
//   hardware) is the error.
// Where a system reports a hang-up on a FIFO that never had a writer, the read side cannot
// tell that from its end, and completes at once with nothing to read.
//
// Fails with the IoError of open(2) (or of fstat after it, or of the reactor), or with a
// fixed one for a path that holds a NUL byte, which no system call could be given whole.
// Destroying the operation while it waits closes what it opened.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "event_loop/context.h"
#include "event_loop/io_source.h"
#include "event_loop/retry_backoff.h"
#include "event_loop/timers.h"
#include "io/result.h"
#include "streams/owned_descriptor.h"
#include "streams/stream_table.h"

namespace tarvel {

enum class OpenFor : std::uint8_t { read, write, append, create, create_new };

class OpenPath {
 public:
  static constexpr std::chrono::milliseconds k_first_retry{1};
  static constexpr std::chrono::milliseconds k_longest_retry{100};

  // The descriptor it gives is adopted by `streams`, which must outlive it.
  OpenPath(StreamTable& streams, std::string_view path, OpenFor mode)
      : streams_(&streams), path_(path), mode_(mode) {}

  Poll<Result<OwnedDescriptor, IoError>> poll(Context& cx);
  // The path as it was given.
  [[nodiscard]] const std::string& path() const noexcept { return path_; }

 private:
  using Opened = Result<OwnedDescriptor, IoError>;

  [[nodiscard]] Poll<Opened> try_open(Context& cx);
  [[nodiscard]] Poll<Opened> wait_for_writer(Context& cx);
  [[nodiscard]] Opened completed();

  StreamTable* streams_;
  std::string path_;
  OpenFor mode_;
  RetryBackoff backoff_{k_first_retry, k_longest_retry};
  std::optional<Sleep> retry_;  // while a FIFO opened for writing has no reader
  OwnedDescriptor opened_;
  std::optional<IoSource> source_;  // while a FIFO opened for reading has no writer
  std::optional<IoSource::Wait> wait_;
};

}  // namespace tarvel
