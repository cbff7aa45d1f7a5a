// run: runs a program with this process's standard input and error, passes what it writes
// to its standard output on (command/child_io.h), and ends with its exit code, or with the
// failure that names the signal that killed it. The model of a command that wraps a program.
//
// --cd runs it in another directory, and each --env NAME=VALUE sets a variable in its
// environment, which is this process's otherwise. With --timeout, a program still running at the
// deadline is ended as the frame ends every child (SIGTERM to its group, its grace, SIGKILL), what
// it wrote until then is passed on, and a verdict says so, exit 3.
#include "example_commands/run.h"

#include <chrono>
#include <optional>
#include <string>

#include "example_commands/commands.h"

namespace tarvel::example_commands {

using namespace std::chrono_literals;

Task<CommandOutcome> run(CommandContext& context) {
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (context.value(run_declared::timeout)) {
    TARVEL_TRY(const std::chrono::nanoseconds timeout,
               context.duration(run_declared::timeout, 0s, 24h));
    deadline = std::chrono::steady_clock::now() + timeout;
  }
  const ArgumentValue name = context.value(run_declared::program);
  Program program{name.bytes(), context.values(run_declared::args).bytes()};
  TARVEL_TRY(program.grace, context.duration(run_declared::grace, 0s, 1h));
  program.out = ChildStream::pipe();
  if (context.value(run_declared::cd))
    program.working_directory = context.value(run_declared::cd)->bytes();
  const ArgumentValues variables = context.values(run_declared::env);
  for (std::size_t index = 0; index < variables.size(); ++index) {
    const std::string_view variable = variables[index].bytes();
    const std::size_t equals = variable.find('=');
    if (equals == 0 || equals == std::string_view::npos)
      co_return context.reject(run_declared::env, index,
                               "expected NAME=VALUE, a name before the '='");
    program.environment.set(variable.substr(0, equals), variable.substr(equals + 1));
  }
  TARVEL_TRY(Child child, context.start(program));
  TARVEL_TRY(const Relayed relayed, co_await relay_output(context, child, name.bytes(), deadline));
  if (relayed.timed_out) {
    // Appended piece by piece: g++ 12 at -O3 takes a chain of + that starts with a short
    // literal for an overlapping copy (-Wrestrict).
    std::string verdict = "'";
    verdict.append(name.shown_escaped());
    verdict.append("' was still running after ");
    verdict.append(context.value(run_declared::timeout)->shown_escaped());
    verdict.append(" and was ended; retry with a longer --timeout if it needs more time.");
    co_return Verdict(EXIT_FAILURE_CODE, verdict);
  }
  TARVEL_TRY(const ExitCode code, relayed.status.as_wrapper_ending(name.bytes()));
  co_return ExitWith{code};
}

}  // namespace tarvel::example_commands
