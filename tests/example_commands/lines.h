// lines: prints files line by line. Its declarations, which its row and its coroutine share.
#pragma once

#include <array>

#include "command/command.h"

namespace tarvel::example_commands::lines_declared {

inline constexpr std::array<cli::FlagSpec, 1> flags = {{
    {'n', "number", "Number the lines, counting on from one file to the next"},
}};
inline constexpr const cli::FlagSpec& number = flags[0];

inline constexpr std::array<cli::PositionalSpec, 1> positionals = {{
    {"FILE", "The files to print, in order; none, or '-', is standard input",
     cli::Arity::ZeroOrMore},
}};
inline constexpr const cli::PositionalSpec& files = positionals[0];

inline constexpr cli::CommandSpec command = {
    "lines", "Print files line by line", flags, {}, positionals};

}  // namespace tarvel::example_commands::lines_declared
