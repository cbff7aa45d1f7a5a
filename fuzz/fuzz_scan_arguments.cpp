// Fuzzes the argument scan and the diagnostic of every rejection over arbitrary argument
// vectors: the input split on NUL bytes, the invocation path first.
//
// Beyond not crashing, it checks what a caller relies on: every printed text (diagnostic,
// help) is plain UTF-8 with no control character but tab, LF, FF and CR; a diagnostic ends
// with "'." and exactly one line feed; the outcome carries the invocation name of the first
// argument; and nothing after the deciding argument can change the outcome.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "checks.h"
#include "cli/command_definition.h"
#include "cli/parse_error.h"
#include "cli/scan.h"
#include "cli/terminal_controls.h"
#include "cli/texts.h"

namespace {

using tarvel::fuzz::check;
using tarvel::fuzz::check_plain;
namespace cli = tarvel::cli;

constexpr std::string_view k_help_head =
    "The path for AI agents (and maybe some humans) to get things done\n\nUsage: ";
constexpr std::string_view k_help_tail =
    "\n\nOptions:\n"
    "  -h, --help     Print help\n"
    "  -V, --version  Print version\n";
constexpr std::string_view k_closing = "\n\nFor more information, try '--help'.\n";

cli::ParseOutcome scan(const std::vector<std::string_view>& argv) {
  cli::CommandDefinition definition = cli::cli_definition();
  return cli::scan_arguments(definition, argv);
}

void check_valid(std::string_view text, std::string_view what) {
  check(tarvel::fuzz::decode_strict(text).has_value(), what, text);
}

void check_help(const cli::HelpRequested& help) {
  const std::string text = cli::help_text(cli::cli_definition(), help.invocation_name);
  check_plain(text, "help text");
  check(text.starts_with(k_help_head), "help text opens with the about line and usage", text);
  check(text.ends_with(k_help_tail), "help text closes with the options, one line feed", text);
  const std::string usage_name =
      help.invocation_name ? cli::strip_terminal_controls(*help.invocation_name) : "tarvel";
  check(text.size() == k_help_head.size() + usage_name.size() + k_help_tail.size(),
        "help text holds nothing but the usage name between its fixed parts", text);
}

void check_rejection(const cli::ParseError& error, const std::optional<std::string>& name) {
  check_valid(error.argument, "rejected argument is valid UTF-8");
  check_valid(error.value, "rejected value is valid UTF-8");
  if (error.long_name) check_valid(*error.long_name, "long name is valid UTF-8");
  check(error.invocation_name == name, "the error carries the invocation name", error.argument);
  check(error.known_long_names == std::vector<std::string>{"help", "version"},
        "the error carries the known long names in key-table order", error.argument);

  const std::string diagnostic = cli::render_parse_error(error);
  check_plain(diagnostic, "diagnostic");
  check(diagnostic.starts_with("error: unexpected "), "diagnostic opens with its head", diagnostic);
  // Also rules out a diagnostic that ends in an empty line.
  check(diagnostic.ends_with(k_closing), "diagnostic ends with the closing line", diagnostic);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string_view> argv =
      tarvel::fuzz::split_on_nul(tarvel::fuzz::as_text(data, size));
  const cli::ParseOutcome outcome = scan(argv);
  const std::optional<std::string> name =
      argv.empty() ? std::nullopt : cli::invocation_name(argv.front());
  if (name) check_valid(*name, "invocation name is valid UTF-8");

  if (std::holds_alternative<cli::Parsed>(outcome)) {
    // This definition accepts nothing but an empty command line or a lone escape.
    check(argv.size() <= 1 || (argv.size() == 2 && argv[1] == "--"),
          "only an empty command line or a lone -- is accepted");
    return 0;
  }
  if (const auto* help = std::get_if<cli::HelpRequested>(&outcome)) {
    check(help->invocation_name == name, "help carries the invocation name");
    check_help(*help);
  } else if (std::holds_alternative<cli::VersionRequested>(outcome)) {
    check(cli::version_text() == "tarvel 0.0.2\n", "version text");
  } else {
    check_rejection(std::get<cli::Rejected>(outcome).error, name);
  }

  // The deciding argument ends the scan, so nothing appended after it is ever examined.
  argv.push_back("--bogus");
  check(scan(argv) == outcome, "an argument after the deciding one changes the outcome");
  return 0;
}
