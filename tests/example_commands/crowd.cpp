// crowd: runs a program and passes its output on, beside IDLE tasks that only sleep and
// EXTRA more runs of the program whose output goes nowhere, all in one task scope. The
// model of a command with many tasks, for the benchmark of a wake among many and the tests
// of a scope cut short by a signal.
//
// Its verdict tells how many bytes went through in how many reads, the processor time the
// process spent (user and system, its own, not its children's) from the moment every task
// had started until the program ended, so that the cost of the relay beside the idle tasks
// can be read off without the cost of starting them, and the process's peak memory.
#include <sys/resource.h>

#include <chrono>
#include <string>
#include <vector>

#include "example_commands/commands.h"

namespace tarvel::example_commands {

const std::array<cli::PositionalSpec, 4> crowd_positionals = {{
    {"IDLE", "How many tasks sleep beside the relay", cli::Arity::One},
    {"EXTRA", "How many more runs of the program go beside it, their output discarded",
     cli::Arity::One},
    {"PROGRAM", "The program, searched in PATH unless it holds a '/'", cli::Arity::One},
    {"ARGS", "Its arguments, passed as they are", cli::Arity::Remainder},
}};

namespace {

using namespace std::chrono_literals;

std::optional<std::size_t> count_of(std::string_view text) {
  if (text.empty() || text.size() > 7) return std::nullopt;
  std::size_t count = 0;
  for (const char digit : text) {
    if (digit < '0' || digit > '9') return std::nullopt;
    count = count * 10 + static_cast<std::size_t>(digit - '0');
  }
  return count;
}

struct rusage own_usage() {
  struct rusage usage = {};
  (void)::getrusage(RUSAGE_SELF, &usage);
  return usage;
}

long long cpu_microseconds(const struct rusage& usage) {
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000LL + usage.ru_utime.tv_usec +
         usage.ru_stime.tv_usec;
}

Task<Result<Done, Failure>> idle() {
  co_await sleep_for(24h);
  co_return Done{};
}

Task<Result<Done, Failure>> extra_run(CommandContext& context, const Program& program) {
  TARVEL_TRY(const Child child, context.start(program));
  TARVEL_CHECK(co_await child.wait());
  co_return Done{};
}

}  // namespace

Task<CommandOutcome> crowd(CommandContext& context) {
  const std::optional<std::size_t> idle_tasks =
      count_of(context.value(crowd_positionals[0]).bytes());
  const std::optional<std::size_t> extra_runs =
      count_of(context.value(crowd_positionals[1]).bytes());
  if (!idle_tasks || !extra_runs)
    co_return Verdict(EXIT_FAILURE_CODE, "IDLE and EXTRA are counts below ten million.");

  Program quiet{context.value(crowd_positionals[2]).bytes(),
                context.values(crowd_positionals[3]).bytes()};
  quiet.out = ChildStream::null_device();
  Program relayed = quiet;
  relayed.out = ChildStream::pipe();

  TaskScope<Done> scope = context.scope<Done>();
  for (std::size_t index = 0; index < *idle_tasks; ++index) (void)co_await scope.spawn(idle());
  for (std::size_t index = 0; index < *extra_runs; ++index)
    (void)co_await scope.spawn(extra_run(context, quiet));
  TARVEL_TRY(Child child, context.start(relayed));
  // One round of the loop: every task has started and waits.
  co_await context.sleep_for(1ms);
  const struct rusage before = own_usage();

  std::vector<char> buffer(std::size_t{64} * 1024);
  std::size_t relayed_bytes = 0;
  std::size_t reads = 0;
  for (;;) {
    Result<std::size_t, IoError> got = co_await context.read(child.output().descriptor(), buffer);
    if (!got.ok()) co_return Err{Failure::from_io_error(got.error())};
    ++reads;
    if (got.value() == 0) break;
    relayed_bytes += got.value();
    IoStatus written =
        co_await context.write(Descriptor{1}, std::string_view(buffer.data(), got.value()));
    if (!written.ok()) co_return Err{Failure::from_io_error(written.error())};
  }
  Result<ExitStatus, IoError> ended = co_await child.wait();
  if (!ended.ok()) co_return Err{Failure::from_io_error(ended.error())};
  const struct rusage after = own_usage();
  scope.cancel();
  co_return Verdict(
      EXIT_SUCCESS_CODE,
      "Relayed " + std::to_string(relayed_bytes) + " bytes in " + std::to_string(reads) +
          " reads beside " + std::to_string(*idle_tasks) + " idle tasks in " +
          std::to_string(cpu_microseconds(after) - cpu_microseconds(before)) +
          " us of processor time; peak memory " + std::to_string(after.ru_maxrss) + " KiB.");
}

}  // namespace tarvel::example_commands
