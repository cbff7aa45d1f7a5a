// follow: prints the last lines of a file, then each line added to it. Its declarations,
// which its row and its coroutine share.
#pragma once

#include <array>

#include "command/command.h"

namespace tarvel::example_commands::follow_declared {

inline constexpr std::array<cli::OptionSpec, 1> options = {{
    {'n', "lines", "N", "How many of the last lines to print first", false, "10"},
}};
inline constexpr const cli::OptionSpec& lines = options[0];

inline constexpr std::array<cli::PositionalSpec, 1> positionals = {{
    {"FILE", "The file to follow"},
}};
inline constexpr const cli::PositionalSpec& file = positionals[0];

inline constexpr cli::CommandSpec command = {
    "follow",
    "Print the last lines of a file, then each line added to it",
    {},
    options,
    positionals};

}  // namespace tarvel::example_commands::follow_declared
