// parallel: runs a program once per input line, several at a time. Its declarations, which
// its row and its coroutine share.
#pragma once

#include <array>

#include "command/command.h"

namespace tarvel::example_commands::parallel_declared {

inline constexpr std::array<cli::OptionSpec, 2> options = {{
    {'\0', "jobs", "N", "How many runs go at once at most; by default, the number of processors"},
    {'\0', "timeout", "DURATION",
     "End a run that takes longer: seconds (1.5) or with a unit (250ms, 2s, 1m, 1h)"},
}};
inline constexpr const cli::OptionSpec& jobs = options[0];
inline constexpr const cli::OptionSpec& timeout = options[1];

inline constexpr std::array<cli::PositionalSpec, 2> positionals = {{
    {"PROGRAM", "The program, searched in PATH unless it holds a '/'", cli::Arity::One},
    {"ARGS", "Its arguments, before the line, passed as they are", cli::Arity::Remainder},
}};
inline constexpr const cli::PositionalSpec& program = positionals[0];
inline constexpr const cli::PositionalSpec& args = positionals[1];

inline constexpr cli::CommandSpec command = {
    "parallel", "Run a program once per input line, several at a time", {}, options, positionals};

}  // namespace tarvel::example_commands::parallel_declared
