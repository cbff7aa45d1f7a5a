// serve: answers every connection to a Unix socket with the same reply. Its declarations,
// which its row and its coroutine share.
#pragma once

#include <array>

#include "command/command.h"

namespace tarvel::example_commands::serve_spec {

inline constexpr std::array<cli::PositionalSpec, 2> positionals = {{
    {"SOCKET", "The path to listen on"},
    {"REPLY", "What every connection is sent before it is closed"},
}};
inline constexpr const cli::PositionalSpec& socket = positionals[0];
inline constexpr const cli::PositionalSpec& reply = positionals[1];

inline constexpr cli::CommandSpec spec = {
    "serve",
    "Answer every connection to a Unix socket until a signal ends it",
    {},
    {},
    positionals};

}  // namespace tarvel::example_commands::serve_spec
