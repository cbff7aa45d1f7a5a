// What a command does with a child's standard streams in the common cases: passing its output
// on to standard output, as a wrapper does, and trading bytes with it, its output and status
// captured into the command.
//
// `relay_output` passes what the child writes to its output pipe on to standard output
// through the command's context, so that the frame knows where the last line stands and a
// verdict after it starts a line of its own only when the output ended mid-line. What it
// waits for is the output's next bytes and the child's end together: a child may end while
// something it started keeps the pipe open (`sh -c 'sleep 2 & echo hi'`), so once it has ended
// only what is already in the pipe is passed on, and the frame ends whatever is left of its
// group. Only a read races the end (or the deadline), never a write, since a read that loses
// has taken nothing. When standard output refuses the bytes, the pipe is closed as that
// reader's would be:
// - a reader that went away (EPIPE) is met as the child would have met it writing there
//   itself: SIGPIPE, its default. Its end is waited for, and given when a signal ended it, so
//   that the wrapper names the signal as a shell pipeline would; a child that exits instead
//   makes the relay fail with standard output's error.
// - any other refusal (a full disk, a file-size limit) is this process's own failure: the
//   child is ended (ending.h) and reaped, and the relay fails with standard output's error.
// At the deadline, a child still running is ended the same way, what it wrote until then is
// passed on, and the relay completes with `timed_out` set.
//
// `Exchange` writes `input` to the child's standard input while it reads the child's output,
// in one operation that drives both directions itself, so neither side waits for the other
// however much each sends: a child that stops reading before the end (EPIPE) gets no more,
// which is no failure. The input pipe is closed once every byte is written, and the output is
// read to its end, or, once the child has ended, to what the pipe holds then. It completes
// with the output and the exit status, or with the error, which names the program; output
// beyond `limit` bytes fails it ("the output was larger than the limit") without waiting for
// the child, which the frame then ends, or `capture` at once.
//
// `capture` starts a program with pipes for its input and output (its standard error is the
// program's choice), exchanges `input` with it and gives the output and status; a failure,
// the limit's included, ends the child before it completes.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "children/child.h"
#include "children/exit_status.h"
#include "children/program.h"
#include "command/command_io.h"
#include "event_loop/context.h"
#include "event_loop/task.h"
#include "io/result.h"
#include "io/system_error.h"

namespace tarvel {

struct Relayed {
  ExitStatus status;
  bool timed_out = false;  // the deadline came first, and the child was ended
};

// `name` is the program's, as the command gave it, for the failures; the child must have
// been given a pipe for its output, and must outlive the relay, as must `name`.
[[nodiscard]] Task<Result<Relayed, SystemError>> relay_output(
    CommandIo& io, Child& child, std::string_view name,
    std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

struct Exchanged {
  std::string output;
  ExitStatus status;
};

class Exchange {
 public:
  static constexpr std::size_t k_chunk = std::size_t{64} * 1024;

  // The child must have been given pipes for its input and output; it, `input` and `name`
  // must outlive the operation.
  Exchange(CommandIo& io, Child& child, std::string_view name, std::string_view input,
           std::size_t limit);

  Poll<Result<Exchanged, SystemError>> poll(Context& cx);

 private:
  using Outcome = Result<Exchanged, SystemError>;

  // Each gives an error that ends the exchange, or nothing.
  [[nodiscard]] std::optional<SystemError> poll_input(Context& cx);
  [[nodiscard]] std::optional<SystemError> poll_output(Context& cx);

  CommandIo* io_;
  Child* child_;
  std::string_view name_;
  std::size_t limit_;
  std::optional<WriteBytes> writing_;
  std::unique_ptr<char[]> buffer_;
  std::string output_;
  std::optional<ChildWait> waiting_;
  std::optional<ExitStatus> status_;
  // Once the child has ended: what its pipe still held then, all that is read of it.
  std::size_t left_after_end_ = 0;
};

// The program's `in` and `out` are set to pipes here; everything else is as given.
[[nodiscard]] Task<Result<Exchanged, SystemError>> capture(CommandIo& io, Program program,
                                                           std::string_view input,
                                                           std::size_t limit);

}  // namespace tarvel
