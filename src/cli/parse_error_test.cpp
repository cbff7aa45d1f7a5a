/*
 * Pins the exact text of rejected command lines. The table rows go through `diagnostic`, which
 * scans an argument vector and renders the resulting error, so a row checks both the fields the
 * scan fills in and the wording made from them. Two tests fill a `ParseError` by hand instead, for
 * combinations of fields that the scan does not produce. Expected texts come from the shared
 * helpers or are written out in place, and a separate test holds the helpers to complete listings.
 * The command table given to `diagnostic` decides which usage forms and tips can appear.
 */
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

using testing::R;

// These are read only inside test bodies, which run after static initialisation, so the rows see
// finished strings.
const std::string& k_hepl = testing::k_hepl_diagnostic;
const std::string& k_x = testing::k_x_diagnostic;
const std::string& k_help_1 = testing::k_help_value_diagnostic;
const std::string& k_v = testing::k_v_diagnostic;

// The -x text with another argument, and optionally another usage name.
std::string like_x(const std::string& argument, const std::string& usage_name = "tarvel") {
  // The second argument need not be a bare program name: rows scanned with a command table pass
  // "tarvel [COMMAND]".
  return testing::unexpected_argument_diagnostic(argument, usage_name);
}

// The --hepl text with another argument and suggested flag.
std::string like_hepl(const std::string& argument, const std::string& flag) {
  // The argument carries its dashes and the flag does not, as in like_hepl("--hepl", "help").
  return testing::suggestion_diagnostic(argument, flag);
}

// The --help=1 text with another value and flag.
std::string like_help_1(const std::string& value, const std::string& flag) {
  // The value comes first and the flag, without dashes, second; an empty value is the case of
  // "--version=".
  return testing::unexpected_value_diagnostic(value, flag);
}

// What a run writes to standard error for the argument vector; the scan must reject it.
std::string diagnostic(const std::vector<std::string>& argv, CommandList commands = {}) {
  // The outcome holds views as well as strings: its invocation name is a slice of the first
  // argument. The argument text must therefore stay alive until the diagnostic has been rendered
  // to a string of its own.
  const std::vector<std::string_view> views = testing::views_of(argv);
  // `scan_arguments` takes the definition by non-const reference and finalises it, so this has to
  // be a named, mutable object; a new one for each call keeps rows independent of each other.
  CommandDefinition definition = cli_definition(commands);
  const ParseOutcome outcome = scan_arguments(definition, views);
  const auto* rejected = std::get_if<Rejected>(&outcome);
  // Another outcome, such as a help request, leaves the pointer null. The marker text equals no
  // expected diagnostic, so the row then fails readably instead of dereferencing null.
  return rejected == nullptr ? "(not rejected)" : render_parse_error(rejected->error).str();
}

struct DiagnosticRow {
  // Printed when the row fails; it takes no part in the comparison.
  const char* name;
  // Starts with the program path: the scan takes the invocation name from the first element and
  // looks for arguments from the second on.
  std::vector<std::string> argv;
  // The whole text, compared byte for byte, blank lines and final line feed included.
  std::string expected;
};

TEST(CliParseError, DiagnosticsAreExact) {
  // In "--=x" the equals sign is at index 0 after the dashes, so the name is empty and "--" is
  // quoted. "-xh" stops at the unknown x, before h could ask for help. "-v" gets no tip because
  // only a long flag fills `long_name`. Literals are split after \x07 where the next letter is a
  // hex digit, which would otherwise be read as part of the escape.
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
    // A non-fatal check, so one run reports every row that differs.
    EXPECT_EQ(diagnostic(row.argv), row.expected) << row.name;
  }
}

// The rows above build most expectations with the shared helpers; they are pinned to the
// listings written out in full.
TEST(ExpectedTexts, HelpersRebuildTheListingsWrittenOutInFull) {
  EXPECT_EQ(like_hepl("--hepl", "help"), k_hepl);
  // A second argument and flag, so that a helper ignoring its parameters could not pass both
  // checks.
  EXPECT_EQ(like_hepl("--v", "version"), k_v);
  EXPECT_EQ(like_x("-x"), k_x);
  EXPECT_EQ(like_help_1("1", "help"), k_help_1);
  // Only the usage line names the program; the tip and the pointer to --help stay.
  EXPECT_EQ(testing::with_usage_name(k_hepl, "tv"),
            "error: unexpected argument '--hepl' found\n"
            "\n"
            "  tip: a similar argument exists: '--help'\n"
            "\n"
            "Usage: tv --help\n"
            "\n"
            "For more information, try '--help'.\n");
  // Ties two helpers together: replacing the name in a finished text must give the same result as
  // building the text with that name.
  EXPECT_EQ(testing::with_usage_name(k_x, "tv"), like_x("-x", "tv"));
}

// The scan sets `usage_flag` for an attached value and `long_name` for an unknown flag, never both
// on one error. Setting both by hand fixes their order on the usage line: first the flag the error
// is about, then the suggested one.
TEST(CliParseError, UsageNamesTheErrorsFlagsBeforeTheSuggestion) {
  static constexpr std::array<Flag, 2> k_flags = {{
      {FlagRole::Help, 'h', "help", "Print help"},
      {FlagRole::Version, 'V', "version", "Print version"},
  }};
  // The empty braces clear every field not set below. With no command set, the closing line points
  // to plain '--help'.
  ParseError error{};
  error.kind = ParseErrorKind::UnexpectedAttachedValue;
  error.argument = "--version";
  error.value = "x";
  // Serves only to bring up the suggestion of "help" from the flags above; the quoted argument
  // stays "--version".
  error.long_name = "hepl";
  error.known_long_names = FlagList(k_flags, {});
  error.invocation_name = "tv";
  // Given without dashes; the rendered usage line adds them.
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
  // "deplyo" matches no command, so the scan keeps it as `command_word` and the tip can name
  // deploy; after "--" the argument is rejected without that field, hence no tip. Once deploy is
  // recognised the scan switches to its definition, so "--frce" is compared with deploy's own
  // flags. In "-f=1" the letter f is accepted first, then the "=" left over makes the rest an
  // attached value, reported under the long name.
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
    // The table is passed even for rows that name no command, which is why their usage reads
    // "tarvel [COMMAND]".
    EXPECT_EQ(diagnostic(row.argv, testing::k_two_commands), row.expected) << row.name;
  }
}

// The diagnostics about options with values and positionals, over send (flags force and
// quiet; options times, level with the possible values low and high, and the required to;
// positionals FILE and [NOTE]).
std::string about_send(const std::string& message, const std::string& usage,
                       const std::string& usage_name = "tarvel") {
  // `message` may span several lines, with any tip already in it after a blank line. `usage` is
  // only what follows the command's name, while `usage_name` appears both there and in the closing
  // line.
  return "error: " + message + "\n\nUsage: " + usage_name + " send " + usage +
         "\n\nFor more information, try '" + usage_name + " send --help'.\n";
}

TEST(CliParseError, DiagnosticsAboutValuesAndPositionals) {
  // "-t" leaves an option waiting, and "-1" starts with a dash and is longer than one character,
  // so it is refused as the value and the tip is built as "--times" + "=" + "-1". A bare "send"
  // lists required options before positionals and leaves out the optional [NOTE]. For "--tiems=2"
  // the scan also records how to pass the argument as a positional, but the text shows only the
  // similar flag. The second "--to" is rejected before its value is looked at.
  const DiagnosticRow rows[] = {
      {"a missing value",
       {"tarvel", "send", "f", "--to"},
       about_send("a value is required for '--to <HOST>' but none was supplied", "--to <HOST>")},
      {"a missing value, with the way to pass what looked like an option",
       {"tarvel", "send", "-t", "-1"},
       about_send("a value is required for '--times <N>' but none was supplied\n\n"
                  "  tip: to pass '-1' as a value, use '--times=-1'",
                  "--times <N>")},
      {"the way is quoted without terminal controls",
       {"tarvel", "send", "-t", "-\x1b[2J1"},
       about_send("a value is required for '--times <N>' but none was supplied\n\n"
                  "  tip: to pass '-1' as a value, use '--times=-1'",
                  "--times <N>")},
      {"missing required arguments, one a line",
       {"tv", "send"},
       about_send("the following required arguments were not provided:\n  --to <HOST>\n  <FILE>",
                  "--to <HOST> <FILE>", "tv")},
      {"an extra positional",
       {"tarvel", "send", "--to=h", "f", "n", "x"},
       about_send("unexpected argument 'x' found", "[OPTIONS] --to <HOST> <FILE> [NOTE]")},
      {"not a possible value, with the most similar",
       {"tarvel", "send", "--level", "loud"},
       about_send("invalid value 'loud' for '--level <LEVEL>'\n  [possible values: low, high]\n\n"
                  "  tip: a similar value exists: 'low'",
                  "--level <LEVEL>")},
      {"the other one",
       {"tarvel", "send", "-l=hihg"},
       about_send("invalid value 'hihg' for '--level <LEVEL>'\n  [possible values: low, high]\n\n"
                  "  tip: a similar value exists: 'high'",
                  "--level <LEVEL>")},
      {"not a possible value, like none",
       {"tarvel", "send", "-lmedium"},
       about_send("invalid value 'medium' for '--level <LEVEL>'\n  [possible values: low, high]",
                  "--level <LEVEL>")},
      {"the invalid value is quoted without terminal controls and compared as typed",
       {"tarvel", "send", "--level=\x1b[31mhgh"},
       about_send("invalid value 'hgh' for '--level <LEVEL>'\n  [possible values: low, high]",
                  "--level <LEVEL>")},
      {"an option given twice",
       {"tarvel", "send", "--to=a", "-t1", "--to=b"},
       about_send("the argument '--to <HOST>' cannot be used multiple times", "--to <HOST>")},
      {"a mistyped option is suggested with its value",
       {"tarvel", "send", "--tiems=2"},
       about_send(
           "unexpected argument '--tiems' found\n\n  tip: a similar argument exists: '--times'",
           "--times <N>")},
      {"the way to pass an unknown flag as a positional",
       {"tarvel", "send", "-x"},
       about_send("unexpected argument '-x' found\n\n  tip: to pass '-x' as a value, use '-- -x'",
                  "[OPTIONS] --to <HOST> <FILE> [NOTE]")},
      {"a command without arguments of its own names none",
       {"tarvel", "tag", "-x"},
       "error: unexpected argument '-x' found\n\n  tip: to pass '-x' as a value, use '-- -x'\n\n"
       "Usage: tarvel tag [NAMES]...\n\nFor more information, try 'tarvel tag --help'.\n"},
  };
  for (const DiagnosticRow& row : rows) {
    EXPECT_EQ(diagnostic(row.argv, testing::k_argument_commands), row.expected) << row.name;
  }
}

// A command's own rejection of a value it read, as its context builds it.
TEST(CliParseError, ACommandsRejectionOfAValue) {
  // The scan reports an invalid value with `possible_values` and leaves `reason` empty, so an
  // error carrying a reason has to be filled in by hand.
  ParseError error{};
  error.kind = ParseErrorKind::InvalidValue;
  error.argument = "<FILE>";
  // Makes the usage line name just this positional instead of the command's whole usage.
  error.usage_items = "<FILE>";
  // The escape sequence in the middle must vanish when the value is quoted, giving 'notes.txt'.
  error.value = "no\x1b[0mtes.txt";
  // Shown after the positional's name and a colon; with no possible values set, no list of them
  // follows.
  error.reason = "no such file";
  error.command = "send";
  // No invocation name was set, yet the expected text says "tarvel": rendering falls back to that
  // name.
  EXPECT_EQ(render_parse_error(error).str(),
            about_send("invalid value 'notes.txt' for '<FILE>': no such file", "<FILE>"));
}

}  // namespace
}  // namespace tarvel::cli
