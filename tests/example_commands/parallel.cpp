// parallel: runs PROGRAM ARGS... LINE for each line of standard input (its line feed
// removed), at most --jobs at once, each with the null device as its input. The model of a
// command that runs many programs side by side in one task scope.
//
// The outputs come whole and in input order: the oldest run that has not finished passes its
// bytes straight on to standard output, as `run` does, so a reader that takes nothing holds
// it up; every later run keeps what it writes in memory until its turn. A run that fails (a
// code other than 0, a signal, the --timeout, a program that could not start) fails nothing
// else: every line is run, and once all have ended a verdict counts the failures and names
// the first in input order, exit 3. Standard output that refuses the bytes is this process's
// own failure: the scope's first failure cancels every run, and the frame ends their children.
#include "example_commands/parallel.h"

#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "event_loop/first_of.h"
#include "event_loop/with_timeout.h"
#include "example_commands/commands.h"
#include "text/escaped.h"

namespace tarvel::example_commands {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Read = Result<std::size_t, IoError>;
using Waited = Result<ExitStatus, IoError>;

// Each run's own read buffer: a run's pipe rarely holds more.
constexpr std::size_t k_piece = std::size_t{16} * 1024;
constexpr std::uint64_t k_nobody = std::numeric_limits<std::uint64_t>::max();

struct Run {
  std::uint64_t index;
  std::string line;
  std::string held;    // what it wrote that waits for its turn
  bool ended = false;  // nothing more comes to `held`
};

struct FirstFailure {
  std::uint64_t index;
  std::string line;
  std::string problem;
  bool timed_out;
};

// What the runs share: the program, the runs not yet passed on (the oldest first), and who
// passes its bytes straight on. That is `streaming`, the oldest run, except while a run that
// has finished hands the turn over and writes out what the next ones held: nobody streams
// then, so that a run's own bytes never overtake what it held.
struct Runs {
  Runs(CommandContext& given, std::string_view program) : context(given), name(program) {}

  CommandContext& context;
  std::string_view name;
  std::vector<std::string_view> arguments;  // ARGS, the line goes after them
  std::optional<std::chrono::nanoseconds> timeout;
  std::deque<Run> waiting;
  std::uint64_t count = 0;
  std::uint64_t streaming = 0;
  std::uint64_t failures = 0;
  std::optional<FirstFailure> first_failure;

  void failed(const Run& run, std::string problem, bool timed_out) {
    ++failures;
    if (first_failure && first_failure->index < run.index) return;
    first_failure = FirstFailure{run.index, run.line, std::move(problem), timed_out};
  }
};

std::string quoted(std::string_view name) {
  std::string text = "'";
  text.append(text::escape_controls(name));
  text.append("'");
  return text;
}

// What the pipe holds now: once the run's program has ended, another process of its group may
// hold the pipe open for ever, so nothing that comes later is waited for.
std::size_t queued_in(const OwnedDescriptor& pipe) {
  int queued = 0;
  if (!pipe.is_open() || ::ioctl(pipe.descriptor().number, FIONREAD, &queued) != 0) return 0;
  return queued > 0 ? static_cast<std::size_t>(queued) : 0;
}

Task<IoStatus> put(Runs& runs, Run& run, std::string_view bytes) {
  if (run.index != runs.streaming) {
    run.held.append(bytes);
    co_return IoStatus{};
  }
  co_return co_await runs.context.write(Descriptor{1}, bytes);
}

// For the run that streamed, once all of its bytes are out: passes on what the next runs
// held, those that have finished whole, and gives the turn to the first that still runs (or
// to the next to come).
Task<IoStatus> pass_the_turn(Runs& runs) {
  runs.streaming = k_nobody;
  for (;;) {
    runs.waiting.pop_front();
    if (runs.waiting.empty()) break;
    Run& next = runs.waiting.front();
    while (!next.held.empty()) {
      const std::string bytes = std::exchange(next.held, std::string());
      IoStatus written = co_await runs.context.write(Descriptor{1}, bytes);
      if (!written.ok()) co_return written;
    }
    if (!next.ended) {
      runs.streaming = next.index;
      co_return IoStatus{};
    }
  }
  runs.streaming = runs.count;
  co_return IoStatus{};
}

// The output's next bytes or the program's end, whichever comes first, before the deadline;
// nothing once the deadline has passed.
Task<std::optional<Either<Read, Waited>>> next_of(CommandContext& context, Child& child,
                                                  std::span<char> buffer,
                                                  std::optional<Clock::time_point> deadline) {
  auto race = first_of(context.read(child.output().descriptor(), buffer), child.wait());
  if (!deadline) co_return co_await race;
  Result<Either<Read, Waited>, TimedOut> raced = co_await with_deadline(std::move(race), *deadline);
  if (!raced.ok()) co_return std::nullopt;
  co_return raced.value();
}

Task<Result<Done, Failure>> one_run(Runs& runs, Run& run) {
  std::vector<std::string_view> arguments = runs.arguments;
  arguments.push_back(run.line);
  Program program{runs.name, arguments};
  program.in = ChildStream::null_device();
  program.out = ChildStream::pipe();
  Result<Child, SystemError> started = runs.context.start(program);
  if (!started.ok()) {
    runs.failed(run, Failure(started.error()).render_chain(), false);
  } else {
    Child child = std::move(started).value();
    std::optional<Clock::time_point> deadline;
    if (runs.timeout) deadline = Clock::now() + *runs.timeout;
    const std::unique_ptr<char[]> held(new char[k_piece]);
    const std::span<char> buffer(held.get(), k_piece);
    std::optional<Waited> ended;
    bool timed_out = false;
    while (!ended && !timed_out) {
      if (!child.output().is_open()) {
        if (!deadline) {
          ended = co_await child.wait();
        } else if (Result<Waited, TimedOut> waited =
                       co_await with_deadline(child.wait(), *deadline);
                   waited.ok()) {
          ended = waited.value();
        } else {
          timed_out = true;
        }
        continue;
      }
      std::optional<Either<Read, Waited>> next =
          co_await next_of(runs.context, child, buffer, deadline);
      if (!next) {
        timed_out = true;
      } else if (next->is_second()) {
        ended = next->second();
      } else if (!next->first().ok()) {
        co_return Err{SystemError("read the output of", runs.name, next->first().error())};
      } else if (next->first().value() == 0) {
        child.output().close();
      } else {
        TARVEL_CHECK(co_await put(runs, run, {buffer.data(), next->first().value()}));
      }
    }
    if (timed_out) ended = co_await child.end();
    for (std::size_t left = queued_in(child.output()); left > 0;) {
      Read got = co_await runs.context.read(child.output().descriptor(),
                                            buffer.first(left < k_piece ? left : k_piece));
      if (!got.ok() || got.value() == 0) break;
      left -= got.value();
      TARVEL_CHECK(co_await put(runs, run, {buffer.data(), got.value()}));
    }
    if (timed_out) {
      runs.failed(run,
                  quoted(runs.name) + " was still running after " +
                      runs.context.value(parallel_declared::timeout)->shown_escaped() +
                      " and was ended",
                  true);
    } else if (!ended->ok()) {
      runs.failed(run, Failure(SystemError("wait for", runs.name, ended->error())).render_chain(),
                  false);
    } else if (!ended->value().exited() || ended->value().code() != 0) {
      runs.failed(run, quoted(runs.name) + " " + ended->value().text(), false);
    }
  }
  run.ended = true;
  if (run.index == runs.streaming) TARVEL_CHECK(co_await pass_the_turn(runs));
  co_return Done{};
}

std::int64_t processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? online : 1;
}

std::string verdict_of(const Runs& runs) {
  const FirstFailure& first = *runs.first_failure;
  std::string verdict = std::to_string(runs.failures);
  verdict.append(" of ");
  verdict.append(std::to_string(runs.count));
  verdict.append(runs.count == 1 ? " run failed" : " runs failed");
  verdict.append(runs.failures == 1 ? ", for line " : "; the first, for line ");
  verdict.append(std::to_string(first.index + 1));
  verdict.append(" (");
  verdict.append(quoted(first.line));
  verdict.append("): ");
  verdict.append(first.problem);
  verdict.append(first.timed_out ? "; retry with a longer --timeout if it needs more time." : ".");
  return verdict;
}

}  // namespace

Task<CommandOutcome> parallel(CommandContext& context) {
  std::int64_t jobs = processors();
  if (context.value(parallel_declared::jobs)) {
    TARVEL_TRY(jobs, context.number(parallel_declared::jobs, 1, 4096));
  }
  Runs runs(context, context.value(parallel_declared::program).bytes());
  if (context.value(parallel_declared::timeout)) {
    TARVEL_TRY(runs.timeout, context.duration(parallel_declared::timeout, 0s, 24h));
  }
  const std::span<const std::string_view> given = context.values(parallel_declared::args).bytes();
  runs.arguments.assign(given.begin(), given.end());

  // After `runs`, so that its tasks, which point at it, go first.
  TaskScope<Done> scope = context.scope<Done>(static_cast<std::size_t>(jobs));
  LineReader lines(context, Descriptor{0});
  for (;;) {
    std::optional<Result<std::string_view, IoError>> line;
    if (scope.running() == 0) {
      line.emplace(co_await lines.next_line());
    } else {
      // A run that failed the scope (standard output refused its bytes) ends the reading too.
      Either<Result<std::string_view, IoError>, Result<Joined, Failure>> raced =
          co_await first_of(lines.next_line(), scope.join());
      if (raced.is_second()) {
        TARVEL_CHECK(std::move(raced).second());
        continue;
      }
      line.emplace(std::move(raced).first());
    }
    if (!line->ok()) co_return Err{SystemError::on_stream("read", "standard input", line->error())};
    std::string_view text = line->value();
    if (text.empty()) break;
    if (text.back() == '\n') text.remove_suffix(1);
    runs.waiting.push_back(Run{runs.count++, std::string(text), {}});
    if (!co_await scope.spawn(one_run(runs, runs.waiting.back()))) break;
  }
  TARVEL_CHECK(co_await scope.join());
  if (runs.failures != 0) co_return Verdict(EXIT_FAILURE_CODE, verdict_of(runs));
  co_return ExitWith{EXIT_SUCCESS_CODE};
}

}  // namespace tarvel::example_commands
