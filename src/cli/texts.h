// The texts the command line prints about itself: help, usage line and version line.
//
// They are plain UTF-8 with no terminal control content, and nothing but their arguments
// changes a byte of them: no environment variable, no terminal property. An invocation name
// is filtered for control content before it is shown. Producing them cannot fail.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "cli/command_definition.h"

namespace tarvel::cli {

// The help text, ending in exactly one line feed. An unfinalised definition shows the flags
// it would have once finalised; the definition itself is left as it is.
[[nodiscard]] std::string help_text(const CommandDefinition& definition,
                                    const std::optional<std::string>& invocation_name);

// "Usage: " and the invocation name (or the command name), then " --" and each named long
// name; no line feed.
[[nodiscard]] std::string usage_line(const std::optional<std::string>& invocation_name,
                                     std::span<const std::string> named_long_names);

// The command name, the version and a line feed.
[[nodiscard]] std::string version_text();

}  // namespace tarvel::cli
