#include "main/command_run.h"

#include <string>
#include <type_traits>
#include <variant>

#include "cli/command_definition.h"
#include "cli/parse_error.h"
#include "cli/scan.h"
#include "cli/texts.h"
#include "verdict/verdict.h"

namespace tarvel {
namespace {

RunOutcome write_text(const std::string& text, StandardOutput& out) {
  IoStatus status = out.write({text});
  if (status.ok()) status = out.flush();
  if (!status.ok()) return Err{Failure::from_io_error(status.error())};
  return EXIT_SUCCESS_CODE;
}

}  // namespace

Task<RunOutcome> run(std::span<const std::string_view> arguments, StandardOutput& out,
                     StandardError& err) {
  cli::CommandDefinition definition = cli::cli_definition();
  const cli::ParseOutcome outcome = cli::scan_arguments(definition, arguments);

  if (std::holds_alternative<cli::Parsed>(outcome)) {
    // A definition that never saw the argument vector: the usage line shows the command's
    // own name whatever the program was invoked as.
    cli::CommandDefinition fresh = cli::cli_definition();
    cli::finalise(fresh);
    co_return write_text(cli::help_text(fresh, std::nullopt), out);
  }
  if (const auto* help = std::get_if<cli::HelpRequested>(&outcome)) {
    co_return write_text(cli::help_text(definition, help->invocation_name), out);
  }
  if (std::holds_alternative<cli::VersionRequested>(outcome)) {
    co_return write_text(cli::version_text(), out);
  }
  const auto& rejected = std::get<cli::Rejected>(outcome);
  (void)err.write({cli::render_parse_error(rejected.error)});
  co_return render(Verdict(EXIT_INVALID_INVOCATION, k_invalid_invocation_message), out, err);
}

}  // namespace tarvel
