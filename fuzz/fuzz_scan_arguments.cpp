// Fuzzes the argument scan and the diagnostic of every rejection over arbitrary argument
// vectors: the input split on NUL bytes, the invocation path first. Every vector is scanned
// against three command tables (none, one command, two with flags of their own).
//
// Beyond not crashing, it checks what a caller relies on: every printed text (diagnostic,
// help) is plain UTF-8 with no control character but tab, LF, FF and CR; a diagnostic ends
// with "'." and exactly one line feed; the outcome carries the invocation name of the first
// argument; only what the table accepts is accepted (a command named by the first
// argument, followed by nothing but its own flags and one escape); and nothing after the
// deciding argument can change the outcome.
#include <array>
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

constexpr std::string_view k_about_head =
    "The path for AI agents (and maybe some humans) to get things done\n\nUsage: ";
constexpr std::string_view k_closing = "\n\nFor more information, try '--help'.\n";

constexpr std::array<cli::FlagSpec, 2> k_deploy_flags = {{
    {'f', "force", "Deploy even when the checks fail"},
    {'\0', "dry-run", "Say what would be deployed"},
}};
constexpr std::array<cli::CommandSpec, 1> k_one_command = {{
    {"wait-stdin", "Wait until standard input is readable"},
}};
constexpr std::array<cli::CommandSpec, 2> k_two_commands = {{
    {"wait-stdin", "Wait until standard input is readable"},
    {"deploy", "Deploy the current build", k_deploy_flags},
}};

cli::ParseOutcome scan(const std::vector<std::string_view>& argv, cli::CommandList commands) {
  cli::CommandDefinition definition = cli::cli_definition(commands);
  return cli::scan_arguments(definition, argv);
}

void check_valid(std::string_view text, std::string_view what) {
  check(tarvel::fuzz::decode_strict(text).has_value(), what, text);
}

void check_help(const cli::HelpRequested& help, cli::CommandList commands) {
  const cli::CommandDefinition definition = help.command
                                                ? cli::command_definition(commands[*help.command])
                                                : cli::cli_definition(commands);
  const tarvel::text::TextBuffer text = cli::help_text(definition, help.invocation_name);
  check_plain(text.view(), "help text");
  const std::string usage_name =
      help.invocation_name ? cli::strip_terminal_controls(*help.invocation_name) : "tarvel";
  if (help.command) {
    const cli::CommandSpec& command = commands[*help.command];
    check(text.view().starts_with(std::string(command.description) + "\n\nUsage: " + usage_name +
                                  " " + std::string(command.name) + "\n\nOptions:\n"),
          "a command's help opens with its description and usage", text.view());
  } else {
    check(text.view().starts_with(std::string(k_about_head) + usage_name),
          "help text opens with the about line and usage", text.view());
  }
  check(text.view().ends_with("\n") && !text.view().ends_with("\n\n"),
        "help text ends with exactly one line feed", text.view());
}

void check_rejection(const cli::ParseError& error, const std::optional<std::string_view>& name,
                     cli::CommandList commands) {
  check_valid(error.argument, "rejected argument is valid UTF-8");
  check_valid(error.value, "rejected value is valid UTF-8");
  if (error.long_name) check_valid(*error.long_name, "long name is valid UTF-8");
  if (error.command_word) {
    check_valid(*error.command_word, "command word is valid UTF-8");
    check(!error.command, "a command word stands only where no command was named");
    check(error.known_commands == commands, "a command word is compared with the table");
  }
  check(error.invocation_name == name, "the error carries the invocation name", error.argument);

  const tarvel::text::TextBuffer diagnostic = cli::render_parse_error(error);
  check_plain(diagnostic.view(), "diagnostic");
  check(diagnostic.view().starts_with("error: unexpected "), "diagnostic opens with its head",
        diagnostic.view());
  // Also rules out a diagnostic that ends in an empty line.
  check(diagnostic.view().ends_with(k_closing), "diagnostic ends with the closing line",
        diagnostic.view());
}

// Everything after a chosen command's name must be one of its flags, in long form or in a
// cluster of its letters, or a single escape after which nothing follows.
void check_chosen(const cli::CommandChosen& chosen, const std::vector<std::string_view>& argv,
                  cli::CommandList commands) {
  check(argv.size() >= 2 && argv[1] == commands[chosen.command].name,
        "a command is chosen only by the first argument naming it");
  check(chosen.arguments.size() == argv.size() - 2, "a command gets every argument after it");
  const cli::CommandSpec& command = commands[chosen.command];
  const auto declared_long = [&](std::string_view name) {
    for (const cli::FlagSpec& flag : command.flags) {
      if (flag.long_name == name) return true;
    }
    return false;
  };
  const auto declared_short = [&](char letter) {
    for (const cli::FlagSpec& flag : command.flags) {
      if (flag.short_letter != '\0' && flag.short_letter == letter) return true;
    }
    return false;
  };
  for (std::size_t index = 0; index < chosen.arguments.size(); ++index) {
    const std::string_view argument = chosen.arguments[index];
    check(argument == argv[index + 2], "a command's arguments are the vector's own");
    if (argument == "--") {
      check(index + 1 == chosen.arguments.size(), "nothing is accepted after the escape", argument);
    } else if (argument.starts_with("--")) {
      check(declared_long(argument.substr(2)), "only declared long flags are accepted", argument);
    } else {
      check(argument.size() > 1 && argument[0] == '-', "only flags are accepted", argument);
      for (const char letter : argument.substr(1)) {
        check(declared_short(letter), "only declared letters are accepted", argument);
      }
    }
  }
}

void check_against(std::vector<std::string_view> argv, cli::CommandList commands) {
  const cli::ParseOutcome outcome = scan(argv, commands);
  const std::optional<std::string_view> name =
      argv.empty() ? std::nullopt : cli::invocation_name(argv.front());
  if (name) check_valid(*name, "invocation name is valid UTF-8");

  if (std::holds_alternative<cli::Parsed>(outcome)) {
    // Without a command, nothing but an empty command line or a lone escape is accepted.
    check(argv.size() <= 1 || (argv.size() == 2 && argv[1] == "--"),
          "only an empty command line or a lone -- is accepted");
    return;
  }
  if (const auto* chosen = std::get_if<cli::CommandChosen>(&outcome)) {
    check(chosen->command < commands.size(), "a chosen command is a row of the table");
    check_chosen(*chosen, argv, commands);
    return;
  }
  if (const auto* help = std::get_if<cli::HelpRequested>(&outcome)) {
    check(help->invocation_name == name, "help carries the invocation name");
    check(!help->command || *help->command < commands.size(), "help of a row of the table");
    check_help(*help, commands);
  } else if (std::holds_alternative<cli::VersionRequested>(outcome)) {
    check(cli::version_text() == "tarvel 0.0.2\n", "version text");
  } else {
    check_rejection(std::get<cli::Rejected>(outcome).error, name, commands);
  }

  // The deciding argument ends the scan, so nothing appended after it is ever examined.
  argv.emplace_back("--bogus");
  check(scan(argv, commands) == outcome, "an argument after the deciding one changes the outcome");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string_view> argv =
      tarvel::fuzz::split_on_nul(tarvel::fuzz::as_text(data, size));
  check_against(argv, {});
  check_against(argv, k_one_command);
  check_against(argv, k_two_commands);
  return 0;
}
