// Fuzzes the argument scan and the diagnostic of every rejection over arbitrary argument
// vectors: the input split on NUL bytes, the invocation path first. Every vector is scanned
// against four command tables (none, one command, two with flags of their own, and six with
// options, possible values, a required option and positionals of every arity, a remainder
// after a required, after an optional and as the only positional among them).
//
// Beyond not crashing, it checks what a caller relies on: every printed text (diagnostic,
// help) is plain UTF-8 with no control character but tab, LF, FF and CR; a diagnostic ends
// with "'." and exactly one line feed; the outcome carries the invocation name of the first
// argument; only what the table accepts is accepted, with exactly the flags, values and
// positionals a plain model of the rules finds (a command named by the first argument,
// followed by its own flags, options with their values and positionals, everything after an
// escape as positionals, and everything from a remainder's first argument on as its); and
// nothing after the deciding argument can change the outcome.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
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

constexpr std::array<std::string_view, 2> k_levels = {"low", "high"};
constexpr std::array<cli::FlagSpec, 2> k_send_flags = {{
    {'f', "force", "Send even when the checks fail"},
    {'q', "quiet", "Say nothing"},
}};
constexpr std::array<cli::OptionSpec, 3> k_send_options = {{
    {'t', "times", "N", "How many times to send it", false, "1"},
    {'l', "level", "LEVEL", "How loud to send it", false, std::nullopt, k_levels},
    {'\0', "to", "HOST", "Where to send it", true},
}};
constexpr std::array<cli::PositionalSpec, 2> k_send_positionals = {{
    {"FILE", "The file to send", cli::Arity::One},
    {"NOTE", "A note to go with it", cli::Arity::Optional},
}};
constexpr std::array<cli::FlagSpec, 1> k_say_flags = {{{'s', "shout", "Say them in upper case"}}};
constexpr std::array<cli::OptionSpec, 1> k_say_options = {{
    {'t', "times", "N", "How many times to say them", false, "1"},
}};
constexpr std::array<cli::PositionalSpec, 1> k_say_positionals = {{
    {"WORDS", "The words to say", cli::Arity::OneOrMore},
}};
constexpr std::array<cli::PositionalSpec, 1> k_tag_positionals = {{
    {"NAMES", "The names to tag it with", cli::Arity::ZeroOrMore},
}};
// A remainder after a positional that must be given, after one that may be, and alone.
constexpr std::array<cli::PositionalSpec, 2> k_run_positionals = {{
    {"PROGRAM", "The program to run", cli::Arity::One},
    {"ARGS", "Its arguments", cli::Arity::Remainder},
}};
constexpr std::array<cli::PositionalSpec, 2> k_env_positionals = {{
    {"NAME", "The variable to set", cli::Arity::Optional},
    {"ARGS", "The program and its arguments", cli::Arity::Remainder},
}};
constexpr std::array<cli::PositionalSpec, 1> k_exec_positionals = {{
    {"ARGS", "The program and its arguments", cli::Arity::Remainder},
}};
constexpr std::array<cli::CommandSpec, 6> k_argument_commands = {{
    {"send", "Send a file", k_send_flags, k_send_options, k_send_positionals},
    {"say", "Repeat words", k_say_flags, k_say_options, k_say_positionals},
    {"tag", "Tag the build", {}, {}, k_tag_positionals},
    {"run", "Run a program", k_say_flags, k_say_options, k_run_positionals},
    {"env", "Run a program with a variable set", {}, {}, k_env_positionals},
    {"exec", "Run a program in place", {}, {}, k_exec_positionals},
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
    const std::string head = std::string(command.description) + "\n\nUsage: " + usage_name + " " +
                             std::string(command.name);
    check(text.view().starts_with(head), "a command's help opens with its description and usage",
          text.view());
    // Read past the usage name, which may hold line feeds of its own.
    const std::string_view rest = text.view().substr(std::min(head.size(), text.view().size()));
    check(rest.find("\n\nOptions:\n") != std::string_view::npos,
          "a command's help lists its options", text.view());
    check((rest.find("\n\nArguments:\n") != std::string_view::npos) == !command.positionals.empty(),
          "a command's help lists its positionals, if it has any", text.view());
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
  check(diagnostic.view().starts_with("error: "), "diagnostic opens with its head",
        diagnostic.view());
  // About a command's own arguments, the closing line points to its help. Also rules out a
  // diagnostic that ends in an empty line.
  std::string closing(k_closing);
  if (error.command) {
    const std::string usage_name = name ? cli::strip_terminal_controls(*name) : "tarvel";
    closing = "\n\nFor more information, try '" + usage_name + " " + std::string(*error.command) +
              " --help'.\n";
  }
  check(diagnostic.view().ends_with(closing), "diagnostic ends with the closing line",
        diagnostic.view());
}

// What a command's arguments give by the rules, written plainly, argument by argument: the
// flags, values and positionals, or none for a rejection; `help` when a help flag decides.
struct Modelled {
  bool help = false;
  std::optional<cli::GivenArguments> given;
};

Modelled model_command(const cli::CommandSpec& command, std::span<const std::string_view> args) {
  cli::GivenArguments given;
  given.values.resize(command.options.size());
  given.repeated.resize(command.options.size());
  std::size_t slot = 0;
  std::size_t run_start = 0;
  const auto is_remainder = [&](std::size_t at) {
    return at < command.positionals.size() &&
           command.positionals[at].arity == cli::Arity::Remainder;
  };
  // Once a remainder has its first argument, or the one before it has just been filled.
  bool in_remainder = false;
  const auto positional = [&](std::string_view argument) {
    if (slot >= command.positionals.size()) return false;
    given.positionals.push_back(argument);
    const cli::Arity arity = command.positionals[slot].arity;
    in_remainder = in_remainder || is_remainder(slot);
    if (arity == cli::Arity::One || arity == cli::Arity::Optional) {
      given.positional_ends.push_back(given.positionals.size());
      run_start = given.positionals.size();
      ++slot;
      in_remainder = is_remainder(slot);
    }
    return true;
  };
  const auto set_value = [&](std::size_t option, std::string_view value) {
    const bool repeatable = command.options[option].repeatable;
    if (given.values[option] && !repeatable) return false;
    const auto possible = command.options[option].possible_values;
    if (!possible.empty() && std::find(possible.begin(), possible.end(), value) == possible.end()) {
      return false;
    }
    // A repeatable option keeps every value in order, and its last one as its value.
    given.values[option] = value;
    if (repeatable) given.repeated[option].push_back(value);
    return true;
  };
  const auto flag_at = [&](auto matches) -> std::optional<std::size_t> {
    for (std::size_t index = 0; index < command.flags.size(); ++index) {
      if (matches(command.flags[index].short_letter, command.flags[index].long_name)) return index;
    }
    return std::nullopt;
  };
  const auto option_at = [&](auto matches) -> std::optional<std::size_t> {
    for (std::size_t index = 0; index < command.options.size(); ++index) {
      if (matches(command.options[index].short_letter, command.options[index].long_name)) {
        return index;
      }
    }
    return std::nullopt;
  };
  bool escape = false;
  std::optional<std::size_t> pending;
  for (const std::string_view argument : args) {
    if (in_remainder) {
      given.positionals.push_back(argument);
    } else if (pending) {
      if (argument.size() > 1 && argument[0] == '-') return {};
      if (!set_value(*pending, argument)) return {};
      pending.reset();
    } else if (escape) {
      if (!positional(argument)) return {};
    } else if (argument == "--") {
      escape = true;
    } else if (argument.size() > 2 && argument.starts_with("--")) {
      const std::size_t equals = argument.find('=');
      const std::string_view name = argument.substr(
          2, equals == std::string_view::npos ? std::string_view::npos : equals - 2);
      const bool attached = equals != std::string_view::npos;
      const auto by_name = [&](char, std::string_view long_name) { return long_name == name; };
      if (name == "help") {
        if (attached) return {};
        return {true, std::nullopt};
      }
      if (const auto flag = flag_at(by_name)) {
        if (attached) return {};
        given.flags.add(*flag);
      } else if (const auto option = option_at(by_name)) {
        if (attached) {
          if (!set_value(*option, argument.substr(equals + 1))) return {};
        } else {
          pending = *option;
        }
      } else {
        return {};
      }
    } else if (argument.size() > 1 && argument[0] == '-' && argument[1] != '-') {
      // Letters are ASCII, so any other byte is an unknown item.
      for (std::size_t at = 1; at < argument.size(); ++at) {
        const char letter = argument[at];
        const auto by_letter = [&](char short_letter, std::string_view) {
          return short_letter != '\0' && short_letter == letter;
        };
        if (letter == 'h') return {true, std::nullopt};
        if (const auto flag = flag_at(by_letter)) {
          if (at + 1 < argument.size() && argument[at + 1] == '=') return {};
          given.flags.add(*flag);
          continue;
        }
        const auto option = option_at(by_letter);
        if (!option) return {};
        std::string_view rest = argument.substr(at + 1);
        if (rest.empty()) {
          pending = *option;
        } else {
          if (rest.front() == '=') rest.remove_prefix(1);
          if (!set_value(*option, rest)) return {};
        }
        break;
      }
    } else if (!positional(argument)) {
      return {};
    }
  }
  if (pending) return {};
  for (std::size_t index = 0; index < command.options.size(); ++index) {
    if (command.options[index].required && !given.values[index]) return {};
  }
  for (std::size_t index = slot; index < command.positionals.size(); ++index) {
    const cli::Arity arity = command.positionals[index].arity;
    const bool run_given = index == slot && given.positionals.size() > run_start;
    if ((arity == cli::Arity::One || arity == cli::Arity::OneOrMore) && !run_given) return {};
  }
  while (given.positional_ends.size() < command.positionals.size()) {
    given.positional_ends.push_back(given.positionals.size());
  }
  return {false, std::move(given)};
}

// A command named by the first argument is scanned as the model says; the help word asks for
// the help of the program or of the command named after it.
void check_command(const cli::ParseOutcome& outcome, const std::vector<std::string_view>& argv,
                   cli::CommandList commands) {
  if (argv.size() < 2 || commands.empty()) return;
  const std::optional<std::size_t> named = cli::find_command(commands, argv[1]);
  if (!named) {
    if (argv[1] != "help") return;
    const bool plain_help = argv.size() == 2;
    const bool command_help = argv.size() == 3 && cli::find_command(commands, argv[2]);
    if (plain_help || command_help) {
      const auto* help = std::get_if<cli::HelpRequested>(&outcome);
      check(help != nullptr, "the help word asks for help");
      if (help != nullptr) {
        check(help->command == (command_help ? cli::find_command(commands, argv[2]) : std::nullopt),
              "the help word asks for the help of the command after it");
      }
    }
    return;
  }
  const Modelled expected =
      model_command(commands[*named], std::span<const std::string_view>(argv).subspan(2));
  if (expected.help) {
    const auto* help = std::get_if<cli::HelpRequested>(&outcome);
    check(help != nullptr && help->command == named, "a command's help flag asks for its help");
  } else if (expected.given) {
    const auto* chosen = std::get_if<cli::CommandChosen>(&outcome);
    check(chosen != nullptr, "the scan accepts what the rules accept", argv[1]);
    if (chosen == nullptr) return;
    check(chosen->command == *named, "the command named is chosen");
    check(chosen->given == *expected.given, "the scan gives what the rules give");
    check(chosen->arguments.size() == argv.size() - 2, "a command gets every argument after it");
  } else {
    check(std::holds_alternative<cli::Rejected>(outcome), "the scan rejects what the rules reject",
          argv[1]);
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
  check_command(outcome, argv, commands);
  if (const auto* chosen = std::get_if<cli::CommandChosen>(&outcome)) {
    check(chosen->command < commands.size(), "a chosen command is a row of the table");
    check(argv.size() >= 2 && argv[1] == commands[chosen->command].name,
          "a command is chosen only by the first argument naming it");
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

  // Some outcomes are decided by the end of the arguments, not by one of them: an option
  // still without its value, something required missing, the help word.
  if (const auto* rejected = std::get_if<cli::Rejected>(&outcome)) {
    const cli::ParseError& error = rejected->error;
    if (error.kind == cli::ParseErrorKind::MissingRequired) return;
    if (error.kind == cli::ParseErrorKind::MissingValue && !error.hyphen_value) return;
  }
  if (argv.size() >= 2 && argv[1] == "help" && !commands.empty()) return;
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
  check_against(argv, k_argument_commands);
  return 0;
}
