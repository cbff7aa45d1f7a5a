#include "main/command_run.h"

#include <optional>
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

// A command as the run polls it: while it waits for anything but its own writers, what its
// buffered writers hold is written, and it is not polled again until that is done (a flush
// that fails ends it with that failure). A command that only yields its turn (it woke
// itself: fairness.h) is not waiting, so its buffers fill as they would without a loop.
// It stays where it is: the command's wake-ups point at it.
class RunningCommand {
 public:
  RunningCommand(Task<CommandOutcome> command, CommandIo& io) noexcept
      : command_(std::move(command)), io_(&io) {}
  RunningCommand(RunningCommand&&) = delete;
  RunningCommand& operator=(RunningCommand&&) = delete;
  RunningCommand(const RunningCommand&) = delete;
  RunningCommand& operator=(const RunningCommand&) = delete;
  ~RunningCommand() = default;

  Poll<CommandOutcome> poll(Context& cx) {
    outer_ = cx.waker;
    for (;;) {
      if (flushing_) {
        Poll<IoStatus> flushed = flushing_->poll(cx);
        if (!flushed) return std::nullopt;
        flushing_.reset();
        if (!flushed->ok()) return CommandOutcome(Err{Failure::from_io_error(flushed->error())});
      }
      Context inner = cx;
      inner.waker = Waker(&RunningCommand::on_wake, this);
      woken_ = false;
      Poll<CommandOutcome> outcome = command_.poll(inner);
      if (outcome || woken_ || !CommandIoInternals::holds_unwritten(*io_)) return outcome;
      flushing_.emplace(CommandIoInternals::flush_buffered(*io_));
    }
  }

 private:
  static void on_wake(void* self) noexcept {
    auto* running = static_cast<RunningCommand*>(self);
    running->woken_ = true;
    running->outer_.wake();
  }

  Task<CommandOutcome> command_;
  CommandIo* io_;
  Waker outer_;
  bool woken_ = false;
  std::optional<Task<IoStatus>> flushing_;
};

// What every outcome but a command has done by the time it is dispatched.
Task<RunOutcome> completed(RunOutcome outcome) { co_return std::move(outcome); }

Task<RunOutcome> run_command(const Command& command, cli::CommandChosen chosen, StandardOutput& out,
                             StandardError& err, ChildRegistry& children) {
  // The command may write to standard output and error through its own streams.
  out.shared_from_now_on();
  err.shared_from_now_on();
  CommandContext context(command.declared, chosen, out, err, children);
  RunningCommand running(command.run(context), context);
  CommandOutcome outcome = co_await running;
  // What its writers hold is part of its output, whatever it completed with; after its own
  // failure, what it printed before is written, and its failure is the one reported.
  IoStatus written = co_await CommandIoInternals::flush_buffered(context);
  if (!outcome.ok()) co_return Err{std::move(outcome).error()};
  if (!written.ok()) co_return Err{Failure::from_io_error(written.error())};
  co_return std::visit(
      Overloaded{
          [&](Verdict& verdict) -> RunOutcome { return render(std::move(verdict), out, err); },
          [&](const Rejection& rejection) -> RunOutcome {
            (void)err.write({rejection.diagnostic()});
            return render(invalid_invocation_verdict(), out, err);
          },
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
                     StandardOutput& out, StandardError& err, ChildRegistry& children) {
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
            return run_command(table[chosen.command], chosen, out, err, children);
          },
          [&](const cli::Rejected& rejected) {
            (void)err.write({cli::render_parse_error(rejected.error).view()});
            return completed(render(invalid_invocation_verdict(), out, err));
          },
      },
      outcome);
}

}  // namespace tarvel
