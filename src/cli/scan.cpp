#include "cli/scan.h"

#include <cstddef>
#include <utility>

#include "text/utf8.h"

namespace tarvel::cli {
namespace {

// Appending to a reserved string rather than `"--" + name`: g++ 12 at -O2 reports a false
// -Wrestrict overlap inside operator+ for a literal joined to a string.
std::string dashed(std::string_view dashes, std::string_view name) {
  std::string out;
  out.reserve(dashes.size() + name.size());
  out.append(dashes).append(name);
  return out;
}

struct Scan {
  const CommandDefinition& definition;
  const std::optional<std::string>& invocation_name;

  [[nodiscard]] ParseError error(ParseErrorKind kind, std::string argument) const {
    return ParseError{
        kind, std::move(argument), {}, {}, known_long_names(definition), invocation_name, {}};
  }

  [[nodiscard]] ParseOutcome reject(std::string argument) const {
    return Rejected{error(ParseErrorKind::UnexpectedArgument, std::move(argument))};
  }

  [[nodiscard]] ParseOutcome requested(const BuiltinFlag& flag, bool long_form) const {
    if (flag.role == FlagRole::Help) return HelpRequested{invocation_name, long_form};
    return VersionRequested{long_form};
  }

  [[nodiscard]] ParseOutcome long_flag(std::string_view after_dashes) const {
    const std::size_t equals = after_dashes.find('=');
    const std::string_view name = after_dashes.substr(0, equals);
    // The keys are valid UTF-8, so a name that is not never matches one.
    const BuiltinFlag* flag = find_flag(definition, KeyKind::Long, name);
    if (flag == nullptr) {
      // The value of an unknown flag is never shown: --hepl=3 is reported as --hepl.
      std::string shown_name = text::to_valid_utf8(name);
      ParseError unknown = error(ParseErrorKind::UnexpectedArgument, dashed("--", shown_name));
      unknown.long_name = std::move(shown_name);
      return Rejected{std::move(unknown)};
    }
    if (equals == std::string_view::npos) return requested(*flag, true);
    ParseError attached =
        error(ParseErrorKind::UnexpectedAttachedValue, dashed("--", flag->long_name));
    attached.value = text::to_valid_utf8(after_dashes.substr(equals + 1));
    attached.usage_flags.push_back(flag->long_name);
    return Rejected{std::move(attached)};
  }

  // Every flag of the definition decides the scan, so only the cluster's first item can
  // matter: -hV is a help request and -xh is rejected as -x.
  [[nodiscard]] ParseOutcome short_cluster(std::string_view after_dash) const {
    if (text::valid_prefix_length(after_dash) == 0) {
      // The cluster's one item is the whole invalid remainder.
      return reject(dashed("-", text::to_valid_utf8(after_dash)));
    }
    const std::string_view first = after_dash.substr(0, text::decode_step(after_dash).length);
    if (const BuiltinFlag* flag = find_flag(definition, KeyKind::Short, first)) {
      return requested(*flag, false);
    }
    return reject(dashed("-", first));
  }
};

}  // namespace

ParseOutcome scan_arguments(CommandDefinition& definition,
                            std::span<const std::string_view> arguments) {
  finalise(definition);
  if (arguments.empty()) return Parsed{};

  const std::optional<std::string> name = invocation_name(arguments.front());
  const Scan scan{definition, name};
  bool escape_seen = false;
  for (const std::string_view argument : arguments.subspan(1)) {
    if (escape_seen) {
      // After "--" everything would go to an argument slot, and there are none.
      return scan.reject(text::to_valid_utf8(argument));
    }
    if (argument == "--") {
      escape_seen = true;
      continue;
    }
    if (argument.size() > 2 && argument.starts_with("--")) {
      return scan.long_flag(argument.substr(2));
    }
    if (argument.size() > 1 && argument[0] == '-' && argument[1] != '-') {
      return scan.short_cluster(argument.substr(1));
    }
    // A lone "-", the empty argument or a bare word: no subcommands or slots exist.
    return scan.reject(text::to_valid_utf8(argument));
  }
  return Parsed{};
}

std::optional<std::string> invocation_name(std::string_view invocation_path) {
  // Empty components (repeated or trailing separators) and "." components carry no name;
  // a path made only of them, such as "/", "." or "./", has no final component.
  std::string_view last;
  std::size_t start = 0;
  while (start <= invocation_path.size()) {
    std::size_t end = invocation_path.find('/', start);
    if (end == std::string_view::npos) end = invocation_path.size();
    const std::string_view component = invocation_path.substr(start, end - start);
    if (!component.empty() && component != ".") last = component;
    start = end + 1;
  }
  if (last.empty() || last == "..") return std::nullopt;
  if (!text::is_valid_utf8(last)) return std::nullopt;
  return std::string(last);
}

}  // namespace tarvel::cli
