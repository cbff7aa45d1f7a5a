// ask: sends a message to a Unix socket and prints the reply. Its declarations, which its row
// and its coroutine share.
#pragma once

#include <array>

#include "command/command.h"

namespace tarvel::example_commands::ask_declared {

inline constexpr std::array<cli::PositionalSpec, 2> positionals = {{
    {"SOCKET", "The path of a Unix stream socket"},
    {"MESSAGE", "What to send, as given; the reply is printed until the other side closes"},
}};
inline constexpr const cli::PositionalSpec& socket = positionals[0];
inline constexpr const cli::PositionalSpec& message = positionals[1];

inline constexpr cli::CommandSpec command = {
    "ask", "Send a message to a Unix socket and print the reply", {}, {}, positionals};

}  // namespace tarvel::example_commands::ask_declared
