// The classification of the process argument vector against a command definition.
//
// The scan is pure: it prints nothing and keeps nothing between calls. Its outcome says
// whether the arguments were accepted, help or the version was asked for, or the command
// line is rejected, and every text it carries is valid UTF-8 (ill-formed bytes are shown as
// U+FFFD) but not yet filtered for terminal controls.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "cli/command_definition.h"
#include "cli/parse_error.h"

namespace tarvel::cli {

struct Parsed {
  friend bool operator==(const Parsed&, const Parsed&) = default;
};

struct HelpRequested {
  std::optional<std::string> invocation_name;
  bool long_form;  // --help rather than -h
  friend bool operator==(const HelpRequested&, const HelpRequested&) = default;
};

struct VersionRequested {
  bool long_form;  // --version rather than -V
  friend bool operator==(const VersionRequested&, const VersionRequested&) = default;
};

struct Rejected {
  ParseError error;
  friend bool operator==(const Rejected&, const Rejected&) = default;
};

using ParseOutcome = std::variant<Parsed, HelpRequested, VersionRequested, Rejected>;

// `arguments` is the whole argument vector as byte strings, the invocation path first.
// Finalises the definition, then scans left to right; the first argument that decides ends
// the scan, so later ones are never examined.
[[nodiscard]] ParseOutcome scan_arguments(CommandDefinition& definition,
                                          std::span<const std::string_view> arguments);

// The final component of the path, when there is one and it is valid UTF-8 as a whole.
[[nodiscard]] std::optional<std::string> invocation_name(std::string_view invocation_path);

}  // namespace tarvel::cli
