// grep: prints the lines that hold a fixed string. Its declarations, which its row and its
// coroutine share.
#pragma once

#include <array>

#include "command/command.h"

namespace tarvel::example_commands::grep_declared {

inline constexpr std::array<cli::PositionalSpec, 2> positionals = {{
    {"PATTERN", "The bytes a line must hold", cli::Arity::One},
    {"FILE", "The files to search, in order; none, or '-', is standard input",
     cli::Arity::ZeroOrMore},
}};
inline constexpr const cli::PositionalSpec& pattern = positionals[0];
inline constexpr const cli::PositionalSpec& files = positionals[1];

inline constexpr cli::CommandSpec command = {
    "grep", "Print lines holding a fixed string", {}, {}, positionals};

}  // namespace tarvel::example_commands::grep_declared
