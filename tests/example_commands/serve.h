// serve: answers each line on a Unix socket with the same line. Its declarations, which its
// row and its coroutine share.
#pragma once

#include <array>

#include "command/command.h"

namespace tarvel::example_commands::serve_declared {

inline constexpr std::array<cli::PositionalSpec, 1> positionals = {{
    {"SOCKET", "The path to listen on"},
}};
inline constexpr const cli::PositionalSpec& socket = positionals[0];

inline constexpr cli::CommandSpec command = {
    "serve", "Answer each line on a Unix socket", {}, {}, positionals};

}  // namespace tarvel::example_commands::serve_declared
