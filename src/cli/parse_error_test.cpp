#include "cli/parse_error.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "cli/scan.h"
#include "support/command_tables.h"
#include "support/expected_texts.h"

namespace tarvel::cli {
namespace {

const std::string& R = testing::k_replacement_character;

const std::string& k_hepl = testing::k_hepl_diagnostic;
const std::string& k_x = testing::k_x_diagnostic;
const std::string& k_help_1 = testing::k_help_value_diagnostic;
const std::string& k_v = testing::k_v_diagnostic;

// The -x text with another argument, and optionally another usage name.
std::string like_x(const std::string& argument, const std::string& usage_name = "tarvel") {
  return testing::unexpected_argument_diagnostic(argument, usage_name);
}

// The --hepl text with another argument and suggested flag.
std::string like_hepl(const std::string& argument, const std::string& flag) {
  return testing::suggestion_diagnostic(argument, flag);
}

// The --help=1 text with another value and flag.
std::string like_help_1(const std::string& value, const std::string& flag) {
  return testing::unexpected_value_diagnostic(value, flag);
}

// What a run writes to standard error for the argument vector; the scan must reject it.
std::string diagnostic(const std::vector<std::string>& argv, CommandList commands = {}) {
  const std::vector<std::string_view> views = testing::views_of(argv);
  CommandDefinition definition = cli_definition(commands);
  const ParseOutcome outcome = scan_arguments(definition, views);
  const auto* rejected = std::get_if<Rejected>(&outcome);
  return rejected == nullptr ? "(not rejected)" : render_parse_error(rejected->error).str();
}

struct DiagnosticRow {
  const char* name;
  std::vector<std::string> argv;
  std::string expected;
};

TEST(CliParseError, DiagnosticsAreExact) {
  const DiagnosticRow rows[] = {
      {"--hepl", {"tarvel", "--hepl"}, k_hepl},
      {"-x", {"tarvel", "-x"}, k_x},
      {"--help=1", {"tarvel", "--help=1"}, k_help_1},
      {"--v", {"tarvel", "--v"}, k_v},
      {"value of unknown flag not shown", {"tarvel", "--hepl=3"}, k_hepl},
      {"only the first cluster letter", {"tarvel", "-xh"}, k_x},
      {"bare word", {"tarvel", "foo"}, like_x("foo")},
      {"word after escape", {"tarvel", "--", "foo"}, like_x("foo")},
      {"help after escape gets no tip", {"tarvel", "--", "--help"}, like_x("--help")},
      {"help never reached", {"tarvel", "--bogus", "--help"}, like_x("--bogus")},
      {"empty version value", {"tarvel", "--version="}, like_help_1("", "version")},
      {"case is kept", {"tarvel", "--HELP"}, like_x("--HELP")},
      {"title case suggested", {"tarvel", "--Help"}, like_hepl("--Help", "help")},
      {"short letter never suggested", {"tarvel", "-v"}, like_x("-v")},
      {"empty argument", {"tarvel", ""}, like_x("")},
      {"empty long name", {"tarvel", "--=x"}, like_x("--")},
      {"invocation name", {"/opt/x/my-tool", "foo"}, like_x("foo", "my-tool")},
      {"invocation name filtered", {"/bin/\x1b[1mtv", "-x"}, like_x("-x", "tv")},
      {"colour removed", {"tarvel", "\x1b[31mred\x1b[0m"}, like_x("red")},
      {"unfinished sequence", {"tarvel", "x\x1b["}, like_x("x")},
      {"bell removed",
       {"tarvel",
        "a\x07"
        "b"},
       like_x("ab")},
      {"tab kept", {"tarvel", "a\tb"}, like_x("a\tb")},
      {"line break kept", {"tarvel", "a\r\nb"}, like_x("a\r\nb")},
      {"value filtered", {"tarvel", "--help=\x1b[1mred"}, like_help_1("red", "help")},
      {"invalid long name", {"tarvel", "--he\xFF"}, like_hepl("--he" + R, "help")},
      {"invalid word", {"tarvel", "f\xFF"}, like_x("f" + R)},
      // The suggestion is chosen from what was typed, before filtering.
      {"suggestion from the unfiltered name",
       {"tarvel",
        "--h\x07\x07\x07\x07\x07\x07"
        "elp"},
       like_x("--help")},
  };
  for (const DiagnosticRow& row : rows) {
    EXPECT_EQ(diagnostic(row.argv), row.expected) << row.name;
  }
}

// The rows above build most expectations with the shared helpers; they are pinned to the
// listings written out in full.
TEST(ExpectedTexts, HelpersRebuildTheListingsWrittenOutInFull) {
  EXPECT_EQ(like_hepl("--hepl", "help"), k_hepl);
  EXPECT_EQ(like_hepl("--v", "version"), k_v);
  EXPECT_EQ(like_x("-x"), k_x);
  EXPECT_EQ(like_help_1("1", "help"), k_help_1);
  EXPECT_EQ(testing::with_usage_name(k_hepl, "tarvel"), k_hepl);
  EXPECT_EQ(testing::with_usage_name(k_x, "tv"), like_x("-x", "tv"));
}

TEST(CliParseError, UsageNamesTheErrorsFlagsBeforeTheSuggestion) {
  static constexpr std::array<Flag, 2> k_flags = {{
      {FlagRole::Help, 'h', "help", "Print help"},
      {FlagRole::Version, 'V', "version", "Print version"},
  }};
  ParseError error{};
  error.kind = ParseErrorKind::UnexpectedAttachedValue;
  error.argument = "--version";
  error.value = "x";
  error.long_name = "hepl";
  error.known_long_names = FlagList(k_flags, {});
  error.invocation_name = "tv";
  error.usage_flag = "version";
  EXPECT_EQ(render_parse_error(error).str(),
            "error: unexpected value 'x' for '--version' found; no more were expected\n"
            "\n"
            "  tip: a similar argument exists: '--help'\n"
            "\n"
            "Usage: tv --version --help\n"
            "\n"
            "For more information, try '--help'.\n");
}

// The diagnostic as it reads with a table of commands: a top-level one shows where a command
// goes, a word that is nearly a command's name gets that command as its tip, and the
// diagnostics of a command's own arguments show the command on their usage line.
TEST(CliParseError, DiagnosticsWithCommands) {
  const DiagnosticRow rows[] = {
      {"no tip at the top level", {"tarvel", "-x"}, like_x("-x", "tarvel [COMMAND]")},
      {"a flag tip names the flag alone",
       {"tarvel", "--hepl"},
       "error: unexpected argument '--hepl' found\n\n"
       "  tip: a similar argument exists: '--help'\n\nUsage: tarvel --help\n\n"
       "For more information, try '--help'.\n"},
      {"a mistyped command",
       {"tv", "deplyo"},
       "error: unexpected argument 'deplyo' found\n\n"
       "  tip: a similar command exists: 'deploy'\n\nUsage: tv deploy\n\n"
       "For more information, try '--help'.\n"},
      {"a word like no command", {"tarvel", "foo"}, like_x("foo", "tarvel [COMMAND]")},
      {"a command word is compared as typed, before it is filtered",
       {"tarvel",
        "d\x07\x07\x07\x07\x07\x07"
        "eploy"},
       like_x("deploy", "tarvel [COMMAND]")},
      {"no tip after the escape", {"tarvel", "--", "deplyo"}, like_x("deplyo", "tarvel [COMMAND]")},
      // About a command's own arguments, the diagnostic shows its whole usage unless it names
      // something, and points to its own help.
      {"a command's unknown flag",
       {"tarvel", "deploy", "--bogus"},
       "error: unexpected argument '--bogus' found\n\nUsage: tarvel deploy [OPTIONS]\n\n"
       "For more information, try 'tarvel deploy --help'.\n"},
      {"a command's mistyped flag",
       {"tv", "deploy", "--frce"},
       "error: unexpected argument '--frce' found\n\n"
       "  tip: a similar argument exists: '--force'\n\nUsage: tv deploy --force\n\n"
       "For more information, try 'tv deploy --help'.\n"},
      {"a value for a command's flag",
       {"tarvel", "deploy", "--dry-run=1"},
       "error: unexpected value '1' for '--dry-run' found; no more were expected\n\n"
       "Usage: tarvel deploy --dry-run\n\nFor more information, try 'tarvel deploy --help'.\n"},
      {"a value for a flag in a cluster",
       {"tarvel", "deploy", "-f=1"},
       "error: unexpected value '1' for '--force' found; no more were expected\n\n"
       "Usage: tarvel deploy --force\n\nFor more information, try 'tarvel deploy --help'.\n"},
      {"a word after a command",
       {"tarvel", "wait-stdin", "now"},
       "error: unexpected argument 'now' found\n\nUsage: tarvel wait-stdin\n\n"
       "For more information, try 'tarvel wait-stdin --help'.\n"},
      {"the invocation name in the closing line is filtered",
       {"\x1b[1mtv", "wait-stdin", "now"},
       "error: unexpected argument 'now' found\n\nUsage: tv wait-stdin\n\n"
       "For more information, try 'tv wait-stdin --help'.\n"},
  };
  for (const DiagnosticRow& row : rows) {
    EXPECT_EQ(diagnostic(row.argv, testing::k_two_commands), row.expected) << row.name;
  }
}

}  // namespace
}  // namespace tarvel::cli
