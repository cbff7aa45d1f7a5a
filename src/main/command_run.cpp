#include "main/command_run.h"

#include <utility>
#include <variant>

#include "cli/command_definition.h"
#include "cli/parse_error.h"
#include "cli/scan.h"
#include "cli/texts.h"
#include "verdict/verdict.h"

namespace tarvel {
namespace {

template <class... Visitors>
struct Overloaded : Visitors... {
  using Visitors::operator()...;
};
template <class... Visitors>
Overloaded(Visitors...) -> Overloaded<Visitors...>;

RunOutcome write_text(std::string_view text, StandardOutput& out) {
  IoStatus status = out.write({text});
  if (status.ok()) status = out.flush();
  if (!status.ok()) return Err{Failure::from_io_error(status.error())};
  return EXIT_SUCCESS_CODE;
}

// What every outcome but a command has done by the time it is dispatched.
Task<RunOutcome> completed(RunOutcome outcome) { co_return std::move(outcome); }

Task<RunOutcome> run_command(const Command& command, cli::CommandChosen chosen, StandardOutput& out,
                             StandardError& err) {
  CommandContext context(command.line, chosen, out, err);
  CommandOutcome outcome = co_await command.run(context);
  // What its writers hold is part of its output, whatever it completed with; after its own
  // failure, what it printed before is written, and its failure is the one reported.
  IoStatus written = co_await context.flush_buffered();
  if (!outcome.ok()) co_return Err{std::move(outcome).error()};
  if (!written.ok()) co_return Err{Failure::from_io_error(written.error())};
  co_return std::visit(
      Overloaded{
          [&](Verdict& verdict) -> RunOutcome { return render(std::move(verdict), out, err); },
          [&](const ExitWith& exit) -> RunOutcome {
            // Data the command left in the buffer is part of its output.
            IoStatus flushed = out.flush();
            if (!flushed.ok()) return Err{Failure::from_io_error(flushed.error())};
            return exit.code;
          },
      },
      outcome.value());
}

}  // namespace

Task<RunOutcome> run(std::span<const std::string_view> arguments, CommandTable table,
                     StandardOutput& out, StandardError& err) {
  const cli::CommandList commands(table);
  cli::CommandDefinition definition = cli::cli_definition(commands);
  const cli::ParseOutcome outcome = cli::scan_arguments(definition, arguments);

  co_return co_await std::visit(
      Overloaded{
          [&](const cli::Parsed&) {
            // A definition that never saw the argument vector: the usage line shows the
            // command's own name whatever the program was invoked as.
            return completed(write_text(
                cli::help_text(cli::cli_definition(commands), std::nullopt).view(), out));
          },
          [&](const cli::HelpRequested& help) {
            const cli::CommandDefinition shown =
                help.command ? cli::command_definition(commands[*help.command]) : definition;
            return completed(write_text(cli::help_text(shown, help.invocation_name).view(), out));
          },
          [&](const cli::VersionRequested&) {
            return completed(write_text(cli::version_text(), out));
          },
          [&](const cli::CommandChosen& chosen) {
            return run_command(table[chosen.command], chosen, out, err);
          },
          [&](const cli::Rejected& rejected) {
            (void)err.write({cli::render_parse_error(rejected.error).view()});
            return completed(render(invalid_invocation_verdict(), out, err));
          },
      },
      outcome);
}

}  // namespace tarvel
