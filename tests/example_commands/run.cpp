// run: runs a program with this process's standard input and error, passes what it writes
// to its standard output on through a pipe, and ends with its exit code, or with the failure
// that names the signal that killed it. The model of a command that wraps a program.
//
// The output goes through the command, not straight to standard output, so that the frame
// knows where its last line stands and a verdict or report after it never glues onto it.
// What the loop waits for is the output's next bytes and the program's end together: a
// program may end while something it started keeps the pipe open (`sh -c 'sleep 2 & echo
// hi'`), so once it has ended only what is already in the pipe is passed on, and the frame
// ends whatever is left of its group. Only a read races the end, never a write, since a read
// that loses has taken nothing. When standard output refuses the bytes (the reader has gone),
// the pipe is closed as that reader's would be and the program meets what it would have met
// writing there itself: SIGPIPE, its default. Its end is still waited for, and the run fails
// either way: with the signal that killed it, or with standard output's error.
//
// With --timeout, a program still running at the deadline is ended as the frame ends every
// child (SIGTERM to its group, its grace, SIGKILL), what it wrote until then is passed on, and
// a verdict says so, exit 3.
#include "example_commands/run.h"

#include <sys/ioctl.h>

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "example_commands/commands.h"

namespace tarvel::example_commands {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constinit std::array<char, std::size_t{64} * 1024> g_buffer{};

using Read = Result<std::size_t, IoError>;
using Ended = Result<ExitStatus, IoError>;

// The output's next bytes or the program's end, whichever comes first, before the deadline.
// Nothing when the deadline came first.
Task<std::optional<Either<Read, Ended>>> next_of(CommandContext& context, Child& child,
                                                 std::optional<Clock::time_point> deadline) {
  auto race = first_of(context.read(child.output().descriptor(), g_buffer), child.wait());
  if (!deadline) co_return co_await race;
  Result<Either<Read, Ended>, TimedOut> raced =
      co_await with_timeout(std::move(race), *deadline - Clock::now());
  if (!raced.ok()) co_return std::nullopt;
  co_return raced.value();
}

// The end alone, once the program has closed its output, before the deadline.
Task<std::optional<Ended>> end_of(Child& child, std::optional<Clock::time_point> deadline) {
  if (!deadline) co_return co_await child.wait();
  Result<Ended, TimedOut> waited = co_await with_timeout(child.wait(), *deadline - Clock::now());
  if (!waited.ok()) co_return std::nullopt;
  co_return waited.value();
}

// Passes on what the pipe holds now, and nothing that comes after: once the program has
// ended, another process of its group may hold the pipe open for ever.
Task<IoStatus> pass_on_what_is_left(CommandContext& context, Child& child) {
  if (!child.output().is_open()) co_return IoStatus{};
  int queued = 0;
  if (::ioctl(child.output().descriptor().number, FIONREAD, &queued) != 0) co_return IoStatus{};
  auto left = static_cast<std::size_t>(queued);
  while (left > 0) {
    const std::size_t wanted = left < g_buffer.size() ? left : g_buffer.size();
    Read got = co_await context.read(child.output().descriptor(),
                                     std::span<char>(g_buffer.data(), wanted));
    if (!got.ok() || got.value() == 0) co_return IoStatus{};
    left -= got.value();
    IoStatus written =
        co_await context.write(Descriptor{1}, std::string_view(g_buffer.data(), got.value()));
    if (!written.ok()) co_return written;
  }
  co_return IoStatus{};
}

}  // namespace

Task<CommandOutcome> run(CommandContext& context) {
  std::optional<std::chrono::nanoseconds> timeout;
  if (context.value(run_line::timeout)) {
    Result<std::chrono::nanoseconds, Verdict> given = context.duration(run_line::timeout, 0s, 24h);
    if (!given.ok()) co_return std::move(given).error();
    timeout = given.value();
  }
  Result<std::chrono::nanoseconds, Verdict> grace = context.duration(run_line::grace, 0s, 1h);
  if (!grace.ok()) co_return std::move(grace).error();

  const ArgumentValue name = context.values(run_line::program)[0];
  const ArgumentValues given = context.values(run_line::args);
  std::vector<std::string_view> arguments;
  arguments.reserve(given.size());
  for (std::size_t index = 0; index < given.size(); ++index)
    arguments.push_back(given[index].bytes());
  Program program{name.bytes(), arguments};
  program.out = ChildStream::pipe();
  program.grace = grace.value();
  Result<Child, Failure> started = context.start(program);
  if (!started.ok()) co_return Err{std::move(started).error()};
  Child child = std::move(started).value();

  const std::optional<Clock::time_point> deadline =
      timeout ? std::optional(Clock::now() + *timeout) : std::nullopt;
  std::optional<Ended> ended;
  bool timed_out = false;
  std::optional<IoError> refused;  // standard output's, once it took no more
  while (!ended && !timed_out) {
    if (!child.output().is_open()) {
      ended = co_await end_of(child, deadline);
      timed_out = !ended;
      continue;
    }
    std::optional<Either<Read, Ended>> next = co_await next_of(context, child, deadline);
    if (!next) {
      timed_out = true;
    } else if (next->is_second()) {
      ended = next->second();
    } else if (!next->first().ok()) {
      co_return Err{Failure::with_made_context(
          next->first().error(), "could not read the output of '" + name.shown_escaped() + "'")};
    } else if (next->first().value() == 0) {
      child.output().close();
    } else {
      IoStatus written = co_await context.write(
          Descriptor{1}, std::string_view(g_buffer.data(), next->first().value()));
      // Its reader is gone: the program learns it as it would have writing there itself.
      if (!written.ok()) {
        refused = written.error();
        child.output().close();
      }
    }
  }
  if (timed_out) ended = co_await child.end();
  IoStatus passed = co_await pass_on_what_is_left(context, child);
  if (!passed.ok()) co_return Err{Failure::from_io_error(passed.error())};
  if (timed_out) {
    // Appended piece by piece: g++ 12 at -O3 takes a chain of + that starts with a short
    // literal for an overlapping copy (-Wrestrict).
    std::string verdict = "'";
    verdict.append(name.shown_escaped());
    verdict.append("' was still running after ");
    verdict.append(context.value(run_line::timeout)->shown_escaped());
    verdict.append(" and was ended; retry with a longer --timeout if it needs more time.");
    co_return Verdict(EXIT_FAILURE_CODE, verdict);
  }
  if (!ended->ok()) {
    co_return Err{Failure::with_made_context(ended->error(),
                                             "could not wait for '" + name.shown_escaped() + "'")};
  }
  Result<ExitCode, Failure> ending = ended->value().as_wrapper_ending(name.bytes());
  if (!ending.ok()) co_return Err{std::move(ending).error()};
  // Bytes it wrote never reached their reader: not a success, whatever its code.
  if (refused) co_return Err{Failure::from_io_error(*refused)};
  co_return ExitWith{ending.value()};
}

}  // namespace tarvel::example_commands
