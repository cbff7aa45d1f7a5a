// say: repeats words. Its declarations, which its row and its coroutine share: the row lists
// them for the scan and the help, and the coroutine asks for what was given by naming them.
#pragma once

#include <array>

#include "command/command.h"

namespace tarvel::example_commands::say_declared {

inline constexpr std::array<cli::FlagSpec, 1> flags = {{
    {'s', "shout", "Say them in upper case"},
}};
inline constexpr const cli::FlagSpec& shout = flags[0];

inline constexpr std::array<cli::OptionSpec, 1> options = {{
    {'t', "times", "N", "How many times to say them, from 1 to 100", false, "1"},
}};
inline constexpr const cli::OptionSpec& times = options[0];

inline constexpr std::array<cli::PositionalSpec, 1> positionals = {{
    {"WORDS", "The words to say", cli::Arity::OneOrMore},
}};
inline constexpr const cli::PositionalSpec& words = positionals[0];

inline constexpr cli::CommandSpec command = {"say", "Repeat words", flags, options, positionals};

}  // namespace tarvel::example_commands::say_declared
