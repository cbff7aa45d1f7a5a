// A command's reads and writes, as its context hands them out.
//
// Both go through the descriptor streams of the command's context (streams/
// descriptor_stream.h): they never block the loop and never change a descriptor's flags,
// and a termination signal cuts them short wherever they wait. `ReadBytes` completes
// with one read's count, 0 at the end of the input, or the `IoError`. `WriteBytes`
// completes once every byte is accepted, going on after short counts and suspending while
// the descriptor takes nothing, or with the first `IoError`; on standard output, the bytes
// the command wrote through `out()` and that are still buffered go first. On descriptors 1
// and 2 a write that fails with EBADF counts as written, as it does for the frame's own
// texts (a stream the parent left unwritable swallows output).
//
// `TransferBytes` moves bytes from one descriptor to another in one step and completes with
// how many it moved, 0 at the end of the input, or the `IoError`. Where the kernel can move
// them itself (splice(2) between a pipe and a pipe or a regular file) they never enter the
// buffer; elsewhere, or where the kernel refuses the pair, the step is a read into the
// buffer and a `WriteBytes` of what it got, with all of its rules. On standard output the
// buffered bytes of `out()` go first either way. A spliced step's last byte is learnt from
// a regular input file; from a pipe it cannot be seen, so the stream then counts as ending
// mid-line: a verdict after it starts a line of its own, even where the data ended one.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "children/child.h"
#include "children/program.h"
#include "children/registry.h"
#include "event_loop/context.h"
#include "event_loop/descriptor.h"
#include "event_loop/io_source.h"
#include "event_loop/task.h"
#include "event_loop/task_scope.h"
#include "event_loop/timers.h"
#include "files/open_path.h"
#include "io/failure.h"
#include "io/result.h"
#include "io/standard_streams.h"
#include "io/system_error.h"
#include "sockets/connect.h"
#include "sockets/half_close.h"
#include "sockets/socket_error.h"
#include "sockets/unix_listener.h"
#include "streams/owned_descriptor.h"
#include "streams/stream_table.h"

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
  // How many of its own bytes the descriptor has taken so far, for a writer that cuts it
  // short and keeps the rest.
  [[nodiscard]] std::size_t accepted() const noexcept { return accepted_; }

 private:
  [[nodiscard]] IoStatus ended_by(const IoError& error) noexcept;

  StreamTable* streams_;
  Descriptor descriptor_;
  std::string_view bytes_;
  StandardOutput* out_;
  std::size_t accepted_ = 0;
};

// The pairs of streams the kernel would not splice, so that their later steps go through a
// buffer at once. Kept by stream, not by descriptor number: a stream opened later for a
// number handed out again is another stream, and gets its own try.
class SpliceRefusals {
 public:
  void refuse(const DescriptorStream& in, const DescriptorStream& out) {
    refused_.emplace_back(in.id(), out.id());
  }
  [[nodiscard]] bool refused(const DescriptorStream& in, const DescriptorStream& out) const {
    for (const auto& [from, to] : refused_) {
      if (from == in.id() && to == out.id()) return true;
    }
    return false;
  }

 private:
  std::vector<std::pair<std::uint64_t, std::uint64_t>> refused_;
};

class TransferBytes {
 public:
  // `out` is standard output's writer when `to` is 1, null otherwise. The buffer (not empty)
  // bounds each step, spliced or not.
  TransferBytes(StreamTable& streams, SpliceRefusals& refusals, Descriptor from, Descriptor to,
                std::span<char> buffer, StandardOutput* out) noexcept
      : streams_(&streams),
        refusals_(&refusals),
        from_(from),
        to_(to),
        buffer_(buffer),
        out_(out) {}

  Poll<Result<std::size_t, IoError>> poll(Context& cx);

 private:
  Poll<Result<std::size_t, IoError>> poll_copy(Context& cx, DescriptorStream& input);

  StreamTable* streams_;
  SpliceRefusals* refusals_;
  Descriptor from_;
  Descriptor to_;
  std::span<char> buffer_;
  StandardOutput* out_;
  std::size_t got_ = 0;
  std::optional<WriteBytes> writing_;  // a step through the buffer, once its read is done
};

// `OpenPath` with its failure named, "could not open 'PATH'".
class OpenNamed {
 public:
  OpenNamed(StreamTable& streams, std::string_view path, OpenFor mode)
      : open_(streams, path, mode) {}

  Poll<Result<OwnedDescriptor, SystemError>> poll(Context& cx) {
    Poll<Result<OwnedDescriptor, IoError>> opened = open_.poll(cx);
    if (!opened) return std::nullopt;
    if (!opened->ok())
      return Result<OwnedDescriptor, SystemError>(
          Err{SystemError("open", open_.path(), opened->error())});
    return Result<OwnedDescriptor, SystemError>(std::move(*opened).value());
  }

 private:
  OpenPath open_;
};

class BufferedWriter;

// The I/O half of a command's context: the standard streams and the operations the command
// awaits through the loop. It holds the command's descriptor streams and buffered writers,
// which end with it, and reaches the frame's children, which do not.
class CommandIo {
 public:
  // `children` is the frame's, and outlives the command.
  CommandIo(StandardOutput& out, StandardError& err, ChildRegistry& children) noexcept;
  CommandIo(const CommandIo&) = delete;
  CommandIo& operator=(const CommandIo&) = delete;
  ~CommandIo();

  // The standard streams, written as the frame's own texts are (main/standard_sink.h): any
  // amount of text, since a call that waits for a slow reader is ended by a termination
  // signal like any other wait, and the run then ends as that signal ends it. A call that
  // waits holds up the rest of the command meanwhile, so data, or text that may meet a reader
  // slower than the command's other work, goes through `write` below.
  [[nodiscard]] StandardOutput& out() const noexcept { return out_; }
  [[nodiscard]] StandardError& err() const noexcept { return err_; }

  // Registers a descriptor for readiness waits; `co_await` it inside the command.
  [[nodiscard]] IoSource::Watch watch(Descriptor descriptor) const noexcept {
    return IoSource::watch(descriptor);
  }

  // Sockets (sockets/): a connect to a Unix socket's path or to TCP at a numeric address,
  // `co_await`ed, and a Unix listener, whose `accept()` is; each socket they give is owned by
  // the command and adopted by its streams, so its reads and writes wait through the loop.
  // Failures name the address as given ("could not connect to 'PATH'").
  [[nodiscard]] Connect connect_unix(std::string_view path) {
    return Connect::unix_path(streams_, path);
  }
  [[nodiscard]] Connect connect_tcp(std::string_view host, std::uint16_t port) {
    return Connect::tcp(streams_, host, port);
  }
  [[nodiscard]] Result<UnixListener, SocketError> listen_unix(std::string_view path) {
    return UnixListener::listen(streams_, path);
  }

  // Reading, writing and waiting through the loop; `co_await` each. The buffer and the bytes
  // must outlive the operation. The first use of a descriptor opens its stream, which stays
  // open until the command ends.
  // One read into `buffer` (not empty): the count, 0 at the end of the input, or the error.
  [[nodiscard]] ReadBytes read(Descriptor descriptor, std::span<char> buffer) noexcept {
    return {streams_, descriptor, buffer};
  }
  // Every byte, or the first error.
  [[nodiscard]] WriteBytes write(Descriptor descriptor, std::string_view bytes) noexcept {
    return {streams_, descriptor, bytes, descriptor.number == 1 ? &out_ : nullptr};
  }
  // One step of moving bytes from `from` to `to`: how many moved, 0 at the end of the input,
  // or the error. The kernel moves them itself where it can (zero-copy); elsewhere they go
  // through `buffer` (not empty), as a read and a write would. Either way a step moves at
  // most the buffer's size, and on standard output what the command wrote through `out()`
  // goes first.
  [[nodiscard]] TransferBytes transfer(Descriptor from, Descriptor to,
                                       std::span<char> buffer) noexcept {
    return {streams_, refusals_, from, to, buffer, to.number == 1 ? &out_ : nullptr};
  }
  // A scope for tasks that run beside the command (event_loop/task_scope.h): at most
  // `limit` at once, all of them destroyed with the scope, so none outlives the command.
  template <class T>
  [[nodiscard]] TaskScope<T> scope(std::size_t limit = TaskScope<T>::k_unlimited) const noexcept {
    return TaskScope<T>(limit);
  }

  // Completes once `duration` has passed on the monotonic clock.
  [[nodiscard]] Sleep sleep_for(std::chrono::nanoseconds duration) const noexcept {
    return Sleep(duration);
  }

  // Opens `path` (bytes, as the user gave it) for what `mode` says, through the loop: a FIFO
  // waits for its other side (files/open_path.h says how). Completes with the descriptor,
  // owned by the command and adopted (its description is the program's own, non-blocking),
  // or the error, which names the path ("could not open 'PATH'").
  [[nodiscard]] OpenNamed open(std::string_view path, OpenFor mode) {
    return {streams_, path, mode};
  }

  // The command's buffered writer for `descriptor` (command/buffered_writer.h), made on first
  // use and the same one on every later call; the frame writes what it holds while the
  // command waits and once it completes, whatever it completes with.
  [[nodiscard]] BufferedWriter& buffered(Descriptor descriptor);
  // Closes a descriptor the command holds that no `OwnedDescriptor` owns, ending its streams
  // first, so that the number, once the system hands it out again, meets none of them.
  void close(Descriptor descriptor) noexcept {
    OwnedDescriptor(descriptor.number, &streams_).close();
  }

  // Starts a program as a child (children/program.h says how its streams are set up) and
  // gives its handle (children/child.h), or the error "could not run 'NAME'" when it cannot
  // be started. The frame holds the child, not the command: whatever still runs when
  // the command is over, cut short or not, is ended before the process exits
  // (children/ending.h).
  [[nodiscard]] Result<Child, SystemError> start(const Program& program) {
    return children_.start(program, streams_, out_);
  }

 private:
  friend class CommandIoInternals;

  StandardOutput& out_;
  StandardError& err_;
  ChildRegistry& children_;
  StreamTable streams_;
  SpliceRefusals refusals_;
  std::vector<std::unique_ptr<BufferedWriter>> writers_;
};

// What the frame and the tests of the frame do with a command's I/O, which a command does not.
class CommandIoInternals {
 public:
  // Whether a writer that no write of the command is using holds bytes, and a flush of every
  // such writer, in the order they were made, each as far as it goes, completing with the
  // first error (command/buffered_writer.h says when the frame does it).
  [[nodiscard]] static bool holds_unwritten(const CommandIo& io) noexcept;
  [[nodiscard]] static Task<IoStatus> flush_buffered(CommandIo& io);
  // Takes a descriptor made with a non-blocking description of its own (a pipe2 or socket
  // with O_NONBLOCK): its streams wait on EAGAIN, and end when it closes.
  [[nodiscard]] static OwnedDescriptor adopt(CommandIo& io, int number) {
    return io.streams_.adopt(number);
  }
};

}  // namespace tarvel
