// Command tables for tests of the command line: a few rows whose names, flags and
// descriptions show the scan, the texts and the diagnostics at work over real tables.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_definition.h"

namespace tarvel::testing {

inline constexpr std::array<cli::FlagSpec, 2> k_deploy_flags = {{
    {'f', "force", "Deploy even when the checks fail"},
    {'\0', "dry-run", "Say what would be deployed"},
}};

inline constexpr std::array<cli::CommandSpec, 1> k_wait_stdin_table = {{
    {"wait-stdin", "Wait until standard input is readable"},
}};

inline constexpr std::array<cli::CommandSpec, 2> k_two_commands = {{
    {"wait-stdin", "Wait until standard input is readable"},
    {"deploy", "Deploy the current build", k_deploy_flags},
}};

// A command with every kind of argument: flags, options (with a default, with possible
// values, required), a positional that must be given and one that may be.
inline constexpr std::array<std::string_view, 2> k_levels = {"low", "high"};
inline constexpr std::array<cli::FlagSpec, 2> k_send_flags = {{
    {'f', "force", "Send even when the checks fail"},
    {'q', "quiet", "Say nothing"},
}};
inline constexpr std::array<cli::OptionSpec, 3> k_send_options = {{
    {'t', "times", "N", "How many times to send it", false, "1"},
    {'l', "level", "LEVEL", "How loud to send it", false, std::nullopt, k_levels},
    {'\0', "to", "HOST", "Where to send it", true},
}};
inline constexpr std::array<cli::PositionalSpec, 2> k_send_positionals = {{
    {"FILE", "The file to send", cli::Arity::One},
    {"NOTE", "A note to go with it", cli::Arity::Optional},
}};
// A last positional that takes the rest, zero or more.
inline constexpr std::array<cli::PositionalSpec, 1> k_tag_positionals = {{
    {"NAMES", "The names to tag it with", cli::Arity::ZeroOrMore},
}};
inline constexpr std::array<cli::CommandSpec, 2> k_argument_commands = {{
    {"send", "Send a file", k_send_flags, k_send_options, k_send_positionals},
    {"tag", "Tag the build", {}, {}, k_tag_positionals},
}};

// Commands that hand their last arguments to another program: `run` scans its own flag and
// option until its program is named, `exec` until the first positional argument.
inline constexpr std::array<cli::FlagSpec, 1> k_run_flags = {{
    {'q', "quiet", "Say nothing"},
}};
inline constexpr std::array<cli::OptionSpec, 1> k_run_options = {{
    {'t', "timeout", "DURATION",
     "Give up after this long: seconds (1.5) or with a unit (250ms, 2s, 1m, 1h)"},
}};
inline constexpr std::array<cli::PositionalSpec, 2> k_run_positionals = {{
    {"PROGRAM", "The program to run", cli::Arity::One},
    {"ARGS", "Its arguments, passed as they are", cli::Arity::Remainder},
}};
inline constexpr std::array<cli::PositionalSpec, 1> k_exec_positionals = {{
    {"ARGS", "The program and its arguments, passed as they are", cli::Arity::Remainder},
}};
inline constexpr std::array<cli::CommandSpec, 2> k_program_commands = {{
    {"run", "Run a program", k_run_flags, k_run_options, k_run_positionals},
    {"exec", "Run a program in place", {}, {}, k_exec_positionals},
}};

// Argument vectors as the scan takes them: views into texts the caller keeps.
inline std::vector<std::string_view> views_of(const std::vector<std::string>& argv) {
  return {argv.begin(), argv.end()};
}

}  // namespace tarvel::testing
