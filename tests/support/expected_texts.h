// The exact bytes the program's callers read on stdout and stderr, for the unit tests and
// the process tests alike. OS error descriptions come from the C library at test time,
// never from literals or from the code under test.
#pragma once

#include <signal.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel::testing {

// U+FFFD REPLACEMENT CHARACTER in UTF-8, what each ill-formed part of a text becomes.
inline const std::string k_replacement_character = "\xEF\xBF\xBD";
// Short, for the expected texts that hold it among other bytes.
inline const std::string& R = k_replacement_character;

inline std::string help_for(std::string_view usage_name) {
  return "The path for AI agents (and maybe some humans) to get things done\n"
         "\n"
         "Usage: " +
         std::string(usage_name) +
         "\n"
         "\n"
         "Options:\n"
         "  -h, --help     Print help\n"
         "  -V, --version  Print version\n";
}

inline const std::string k_help = help_for("tarvel");

// A command as the top-level help lists it.
struct ListedCommand {
  std::string_view name;
  std::string_view description;
};

// The top-level help of a program whose table holds these commands (ASCII names); with none it
// is `help_for(usage_name)`.
inline std::string help_listing(const std::vector<ListedCommand>& commands,
                                std::string_view usage_name = "tarvel") {
  if (commands.empty()) return help_for(usage_name);
  std::size_t widest = 0;
  for (const ListedCommand& command : commands) widest = std::max(widest, command.name.size());
  std::string listing;
  for (const ListedCommand& command : commands) {
    listing += "  " + std::string(command.name) +
               std::string(widest - command.name.size() + 2, ' ') +
               std::string(command.description) + "\n";
  }
  return "The path for AI agents (and maybe some humans) to get things done\n"
         "\n"
         "Usage: " +
         std::string(usage_name) +
         " [COMMAND]\n"
         "\n"
         "Commands:\n" +
         listing +
         "\n"
         "Options:\n"
         "  -h, --help     Print help\n"
         "  -V, --version  Print version\n";
}
inline constexpr std::string_view k_version = "tarvel 0.0.2\n";
inline constexpr std::string_view k_verdict =
    "The invocation is invalid. Correct the command line against the usage on stderr and retry.\n";
inline constexpr std::string_view k_failure_line =
    "tarvel failed: stop and report the error output to the user.\n";

// The three signals that end a run, with the names its report gives them.
struct TerminationSignal {
  int number;
  const char* name;
};
inline constexpr TerminationSignal k_termination_signals[] = {
    {SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};

// The failure report's detail after a termination signal, for its name ("SIGTERM").
inline std::string terminated_by(std::string_view signal_name) {
  return "tarvel: terminated by " + std::string(signal_name) + "\n";
}
// A rejected argument with no suggestion, as k_x_diagnostic below shows it.
inline std::string unexpected_argument_diagnostic(std::string_view argument,
                                                  std::string_view usage_name = "tarvel") {
  return "error: unexpected argument '" + std::string(argument) +
         "' found\n\nUsage: " + std::string(usage_name) +
         "\n\nFor more information, try '--help'.\n";
}

// A mistyped long flag with the suggestion of `flag`, as k_hepl_diagnostic below shows it.
inline std::string suggestion_diagnostic(std::string_view argument, std::string_view flag) {
  return "error: unexpected argument '" + std::string(argument) +
         "' found\n\n  tip: a similar argument exists: '--" + std::string(flag) +
         "'\n\nUsage: tarvel --" + std::string(flag) + "\n\nFor more information, try '--help'.\n";
}

// A value given to a flag that takes none, as k_help_value_diagnostic below shows it.
inline std::string unexpected_value_diagnostic(std::string_view value, std::string_view flag) {
  return "error: unexpected value '" + std::string(value) + "' for '--" + std::string(flag) +
         "' found; no more were expected\n\nUsage: tarvel --" + std::string(flag) +
         "\n\nFor more information, try '--help'.\n";
}

// A listing below as a run under another invocation name writes it: only the usage line
// names the program.
inline std::string with_usage_name(const std::string& listing, std::string_view usage_name) {
  const std::string usage = "\nUsage: tarvel";
  const std::size_t at = listing.find(usage);
  if (at == std::string::npos) return "(the listing has no usage line) " + listing;
  return listing.substr(0, at) + "\nUsage: " + std::string(usage_name) +
         listing.substr(at + usage.size());
}

// The listings for --hepl, -x, --help=1 and --v, spelled out in full; parse_error_test checks
// that the helpers above rebuild them.
inline const std::string k_hepl_diagnostic =
    "error: unexpected argument '--hepl' found\n"
    "\n"
    "  tip: a similar argument exists: '--help'\n"
    "\n"
    "Usage: tarvel --help\n"
    "\n"
    "For more information, try '--help'.\n";
inline const std::string k_x_diagnostic =
    "error: unexpected argument '-x' found\n"
    "\n"
    "Usage: tarvel\n"
    "\n"
    "For more information, try '--help'.\n";
inline const std::string k_help_value_diagnostic =
    "error: unexpected value '1' for '--help' found; no more were expected\n"
    "\n"
    "Usage: tarvel --help\n"
    "\n"
    "For more information, try '--help'.\n";
inline const std::string k_v_diagnostic =
    "error: unexpected argument '--v' found\n"
    "\n"
    "  tip: a similar argument exists: '--version'\n"
    "\n"
    "Usage: tarvel --version\n"
    "\n"
    "For more information, try '--help'.\n";
inline const std::string k_bogus_diagnostic = unexpected_argument_diagnostic("--bogus");

inline std::string c_library_error_text(int number) {
  return std::string(std::strerror(number)) + " (os error " + std::to_string(number) + ")";
}

inline std::string verdict_not_written(int number) {
  return "tarvel: the verdict could not be written to stdout: " + c_library_error_text(number) +
         "\n";
}

}  // namespace tarvel::testing
