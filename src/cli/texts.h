// The texts the command line prints about itself: help, usage line and version line.
//
// They are plain UTF-8 with no terminal control content, and nothing but their arguments
// changes a byte of them: no environment variable, no terminal property. An invocation name
// is filtered for control content before it is shown. Producing them cannot fail.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cli/command_definition.h"
#include "text/text_buffer.h"

namespace tarvel::cli {

// The help text, ending in exactly one line feed. An unfinalised definition shows the flags
// it would have once finalised; the definition itself is left as it is. A definition with
// commands lists them, and shows where one goes on its usage line.
[[nodiscard]] text::TextBuffer help_text(const CommandDefinition& definition,
                                         std::optional<std::string_view> invocation_name);

// "Usage: " and the usage name (the filtered invocation name, or the command name), then the
// name of `command` when the usage is that of a command of the table, then each of `named`
// after one space; no line feed.
void append_usage_line(text::TextBuffer& out, std::optional<std::string_view> invocation_name,
                       std::optional<std::string_view> command,
                       std::span<const std::string_view> named);
[[nodiscard]] std::string usage_line(std::optional<std::string_view> invocation_name,
                                     std::optional<std::string_view> command,
                                     std::span<const std::string_view> named);

// How the usage line and the diagnostics name an option ("--times <N>") and a positional
// ("<WORDS>...", "[NAME]").
[[nodiscard]] std::string option_usage(const OptionSpec& option);
[[nodiscard]] std::string positional_usage(const PositionalSpec& positional);

// What a command's usage line shows after its name: "[OPTIONS]" when it has options that may
// be left out, each required option, then its positionals; nothing for a command without
// arguments.
void append_command_usage(text::TextBuffer& out, const CommandDefinition& definition);

// Where a command of the definition's table goes on a usage line that names nothing else.
inline constexpr std::string_view k_command_placeholder = "[COMMAND]";

// The command name, the version and a line feed.
[[nodiscard]] std::string version_text();

}  // namespace tarvel::cli
