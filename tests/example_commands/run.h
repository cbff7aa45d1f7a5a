// run: runs a program and passes its output on. Its declarations, which its row and its
// coroutine share.
#pragma once

#include <array>

#include "command/command.h"

namespace tarvel::example_commands::run_declared {

// `grace` carries a default, so `run` reads its duration without a test; `timeout` and `cd` have
// none, and `run` asks first whether they were given.
inline constexpr std::array<cli::OptionSpec, 4> options = {{
    {'\0', "timeout", "DURATION",
     "End the program if it runs longer: seconds (1.5) or with a unit (250ms, 2s, 1m, 1h)"},
    {'\0', "grace", "DURATION",
     "How long the program has to end after SIGTERM, before SIGKILL: seconds or with a unit", false,
     "2s"},
    {'\0', "cd", "DIR", "Run the program in this directory"},
    {'\0',
     "env",
     "NAME=VALUE",
     "Set a variable in the program's environment; may be given more than once",
     false,
     std::nullopt,
     {},
     true},
}};
// Each name is bound by position, and all four share one type: an entry inserted or moved above
// without changing these indices still compiles, but `run` would then read the wrong option.
inline constexpr const cli::OptionSpec& timeout = options[0];
inline constexpr const cli::OptionSpec& grace = options[1];
inline constexpr const cli::OptionSpec& cd = options[2];
inline constexpr const cli::OptionSpec& env = options[3];

// ARGS takes whatever is left after PROGRAM, so it has to stay last.
inline constexpr std::array<cli::PositionalSpec, 2> positionals = {{
    {"PROGRAM", "The program, searched in PATH unless it holds a '/'", cli::Arity::One},
    {"ARGS", "Its arguments, passed as they are", cli::Arity::Remainder},
}};
inline constexpr const cli::PositionalSpec& program = positionals[0];
inline constexpr const cli::PositionalSpec& args = positionals[1];

// The empty braces fill the place of the flags: every option here takes a value.
inline constexpr cli::CommandSpec command = {"run", "Run a program", {}, options, positionals};

}  // namespace tarvel::example_commands::run_declared
