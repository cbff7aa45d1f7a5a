/*
 * Checks the scan mostly through tables: a row pairs an argument vector with the exact line of
 * text its outcome must turn into, and a loop scans the row and compares the two strings. The
 * conversion to text happens in describe, so a change of its wording or order changes the expected
 * text of many rows at once. Outcomes hold views into the arguments, so the helpers that run the
 * scan differ in what they may hand back: scan returns the outcome itself but refuses a chosen
 * command, while describe_scan returns only text. Tests that need a chosen command's own fields
 * call scan_arguments directly and keep the vector in a local. The last table covers the function
 * that takes the program's name from its path.
 */
#include "cli/scan.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/command_tables.h"
#include "support/expected_texts.h"

namespace tarvel::cli {
namespace {

using testing::R;

// A present name is put in quotes and an absent one is the bare word none, so a program that is
// really called none would show as 'none' and could not be mistaken for a missing name.
std::string name_or_none(const std::optional<std::string_view>& name) {
  // Appended piece by piece: g++ 12's optimiser takes the chain of + for an overflow.
  if (!name) return "none";
  std::string shown = "'";
  shown.append(*name).append("'");
  return shown;
}

// Copies the names out in list order. The callers compare the result with a whole vector, so a
// name in the wrong place fails a test just as a missing or an extra one does.
std::vector<std::string> long_names(const FlagList& flags) {
  std::vector<std::string> names;
  for (std::size_t index = 0; index < flags.size(); ++index) {
    names.emplace_back(flags[index].long_name);
  }
  return names;
}

// One line per outcome, so that a table row can state everything it expects. Commands are
// named by their row in the table.
std::string describe(const ParseOutcome& outcome) {
  // The alternatives are tried one after another and each branch returns, so the code below the
  // last of these tests deals with a rejection only.
  if (std::holds_alternative<Parsed>(outcome)) return "parsed";
  if (const auto* help = std::get_if<HelpRequested>(&outcome)) {
    // The name part is written even when there is no name, while the command part appears only for
    // the help of a command. Top-level help from tv reads "help long name 'tv'"; the same for row
    // 1 ends in "command 1".
    std::string out = std::string(help->long_form ? "help long" : "help short") + " name " +
                      name_or_none(help->invocation_name);
    if (help->command) out += " command " + std::to_string(*help->command);
    return out;
  }
  if (const auto* version = std::get_if<VersionRequested>(&outcome)) {
    return version->long_form ? "version long" : "version short";
  }
  if (const auto* chosen = std::get_if<CommandChosen>(&outcome)) {
    // The row number comes first, then the word flags even if none was given. Expected texts
    // therefore have "command 1 flags arguments" for a command named with nothing after it.
    std::string out = "command " + std::to_string(chosen->command) + " flags";
    // Goes through every position a flag set can hold, not just those the command declares, so a
    // bit set by mistake beyond the declared flags would show in the text. Positions come out in
    // ascending order whatever the order on the command line: "--dry-run -f" for deploy gives "0
    // 1".
    for (std::size_t position = 0; position < k_most_declared_flags; ++position) {
      if (chosen->given.flags.contains(position)) out += " " + std::to_string(position);
    }
    // An option that was not given prints nothing, while one given an empty value prints an empty
    // pair of quotes. That keeps "--to=" (value 2 '') apart from no "--to" at all.
    for (std::size_t position = 0; position < chosen->given.values.size(); ++position) {
      const std::optional<std::string_view> value = chosen->given.values[position];
      if (value) out += " value " + std::to_string(position) + " '" + std::string(*value) + "'";
    }
    if (!chosen->given.positionals.empty()) {
      out += " positionals";
      // The slot is the position of the declared positional that owns the current argument. It is
      // kept outside the loop because the ends never call for going back: both the index and the
      // slot only move forward.
      std::size_t slot = 0;
      for (std::size_t index = 0; index < chosen->given.positionals.size(); ++index) {
        // An end is exclusive, so a run whose end is at or below the index is already over. For
        // send with f and n the ends are 1 and 2: index 0 stays in slot 0, and index 1 moves past
        // end 1 into slot 1. A loop is needed rather than a single test because a run may be empty
        // and has to be stepped over too. The size check stops the read at the last end; an
        // argument beyond every run would show the number of slots as its slot.
        while (slot < chosen->given.positional_ends.size() &&
               chosen->given.positional_ends[slot] <= index) {
          ++slot;
        }
        out +=
            " " + std::to_string(slot) + ":'" + std::string(chosen->given.positionals[index]) + "'";
      }
    }
    // Written even when there are no arguments, and it repeats them as they were typed. An escape
    // that the scan consumed is thus seen here although it is absent from the positionals.
    out += " arguments";
    for (const std::string_view argument : chosen->arguments) {
      out += " '" + std::string(argument) + "'";
    }
    return out;
  }
  // Rejected is the one alternative left. Were another added to the variant without a branch
  // above, std::get would throw here instead of giving a wrong description.
  const ParseError& error = std::get<Rejected>(outcome).error;
  std::string out;
  switch (error.kind) {
    case ParseErrorKind::UnexpectedArgument:
      out = "argument '" + error.argument + "'";
      // The value is shown only if it is not empty, so a scan that began to report the 3 of
      // "--hepl=3" would add text and fail that row. An attached value that a flag does not take
      // is printed even when empty, because "--help=" has to be told from other errors.
      if (!error.value.empty()) out += " value '" + error.value + "'";
      break;
    case ParseErrorKind::UnexpectedAttachedValue:
      out = "value '" + error.value + "' for '" + error.argument + "'";
      break;
    case ParseErrorKind::MissingValue:
      out = "no value for '" + error.argument + "'";
      break;
    case ParseErrorKind::MissingRequired:
      // The missing items are text that is already laid out: an indented line for each, joined by
      // a newline. Expected texts have to carry the two leading spaces and the \n exactly.
      out = "missing '" + error.missing + "'";
      break;
    case ParseErrorKind::InvalidValue:
      out = "invalid '" + error.value + "' for '" + error.argument + "'";
      // Only the number of possible values is shown, so the rows prove that the list reached the
      // error but not what it contains.
      if (!error.possible_values.empty())
        out += " of " + std::to_string(error.possible_values.size());
      break;
    case ParseErrorKind::RepeatedOption:
      out = "repeated '" + error.argument + "'";
      break;
  }
  // From here on each detail is added only if the error has it, in one fixed order: long name,
  // command word, hyphen advice, flag usage, command, program name. An absent detail leaves no
  // trace, so a row also proves that nothing unexpected was set.
  if (error.long_name) out += " long '" + *error.long_name + "'";
  if (error.command_word) out += " word '" + *error.command_word + "'";
  // Shows the advice on how to pass an argument that starts with a hyphen. For "--to -h" it reads
  // "pass '-h' as '--to=-h'", and for a stray "-fx" where a positional could stand, "pass '-fx' as
  // '-- -fx'".
  if (error.hyphen_value) {
    out += " pass '" + *error.hyphen_value + "' as '" + error.hyphen_value_way + "'";
  }
  // This usage is an unquoted flag name placed before the program name. The usage items at the end
  // of the line are quoted, which keeps the two apart in an expected text.
  if (error.usage_flag) out += " usage " + std::string(*error.usage_flag);
  if (error.command) out += " in " + std::string(*error.command);
  out += " name " + name_or_none(error.invocation_name);
  // The usage of the command is there whenever a command was named; only what an error
  // names in its place is shown.
  if (error.kind != ParseErrorKind::UnexpectedArgument &&
      error.kind != ParseErrorKind::UnexpectedAttachedValue) {
    out += " usage '" + error.usage_items + "'";
  }
  return out;
}

// The outcome may point into the argument vector: it is described while that still exists.
ParseOutcome scan(const std::vector<std::string>& argv, CommandList commands = {}) {
  // The views refer to the characters of the caller's strings, but the vector that holds the views
  // is local and ends with this function.
  const std::vector<std::string_view> views = testing::views_of(argv);
  CommandDefinition definition = cli_definition(commands);
  ParseOutcome outcome = scan_arguments(definition, views);
  // A chosen command keeps a span over the local vector of views, which would dangle after the
  // return. The other outcomes have no such span, and an invocation name refers to the strings in
  // argv, which the caller must keep alive for as long as it reads the name.
  if (std::holds_alternative<CommandChosen>(outcome)) {
    throw std::logic_error("a chosen command points into the vector; use describe_scan");
  }
  return outcome;
}

// Turns the outcome into text within the same expression, while the views and the definition still
// exist. The returned string owns its characters, so this helper is usable for every outcome,
// chosen commands included.
std::string describe_scan(const std::vector<std::string>& argv, CommandList commands) {
  const std::vector<std::string_view> views = testing::views_of(argv);
  CommandDefinition definition = cli_definition(commands);
  return describe(scan_arguments(definition, views));
}

// The arguments are held as std::string, so the rows own them and the views made from them stay
// valid while the table exists. The expected text is a std::string as well because many rows build
// it from pieces, such as R or the common start of a command's description.
struct ScanRow {
  const char* name;
  std::vector<std::string> argv;  // invocation path first
  std::string expected;
};

// The table has no commands here, so a plain word is always an unexpected argument. Paired rows
// swap the order of "--help" and "--bogus" to pin down that the first deciding argument wins. The
// same holds inside a cluster: "-h=1" is help, since h decides before the equals sign is reached.
TEST(CliScan, ClassifiesTheArgumentVector) {
  // A rejected cluster is quoted up to and including the letter at fault, so "-5.0" is reported as
  // '-5'. A cluster with an ill-formed byte is quoted with its whole remainder instead. In that
  // row the literal is split between \xFF and ab because a hexadecimal escape runs on over every
  // hexadecimal digit, and a and b would be read as part of it.
  const ScanRow rows[] = {
      {"empty vector", {}, "parsed"},
      {"no arguments", {"tarvel"}, "parsed"},
      {"lone escape", {"tarvel", "--"}, "parsed"},
      {"long help", {"tarvel", "--help"}, "help long name 'tarvel'"},
      {"short help", {"tarvel", "-h"}, "help short name 'tarvel'"},
      {"long version", {"tarvel", "--version"}, "version long"},
      {"short version", {"tarvel", "-V"}, "version short"},
      {"help wins over later bad argument",
       {"tarvel", "--help", "--bogus"},
       "help long name 'tarvel'"},
      {"bad argument wins over later help",
       {"tarvel", "--bogus", "--help"},
       "argument '--bogus' long 'bogus' name 'tarvel'"},
      {"help after escape", {"tarvel", "--", "--help"}, "argument '--help' name 'tarvel'"},
      {"version after escape", {"tarvel", "--", "-V"}, "argument '-V' name 'tarvel'"},
      {"escape after escape", {"tarvel", "--", "--"}, "argument '--' name 'tarvel'"},
      {"word after escape", {"tarvel", "--", "foo"}, "argument 'foo' name 'tarvel'"},
      {"negative integer", {"tarvel", "-1"}, "argument '-1' name 'tarvel'"},
      {"negative decimal", {"tarvel", "-5.0"}, "argument '-5' name 'tarvel'"},
      {"long digit", {"tarvel", "--1"}, "argument '--1' long '1' name 'tarvel'"},
      {"no abbreviation", {"tarvel", "--hel"}, "argument '--hel' long 'hel' name 'tarvel'"},
      {"attached value", {"tarvel", "--help=1"}, "value '1' for '--help' usage help name 'tarvel'"},
      {"empty attached value",
       {"tarvel", "--help="},
       "value '' for '--help' usage help name 'tarvel'"},
      {"version value",
       {"tarvel", "--version=x=y"},
       "value 'x=y' for '--version' usage version name 'tarvel'"},
      {"value of unknown flag hidden",
       {"tarvel", "--hepl=3"},
       "argument '--hepl' long 'hepl' name 'tarvel'"},
      {"equals in a cluster", {"tarvel", "-h=1"}, "help short name 'tarvel'"},
      {"empty long name", {"tarvel", "--="}, "argument '--' long '' name 'tarvel'"},
      {"empty long name with value", {"tarvel", "--=x"}, "argument '--' long '' name 'tarvel'"},
      {"three dashes", {"tarvel", "---"}, "argument '---' long '-' name 'tarvel'"},
      {"upper case", {"tarvel", "--HELP"}, "argument '--HELP' long 'HELP' name 'tarvel'"},
      {"title case", {"tarvel", "--Help"}, "argument '--Help' long 'Help' name 'tarvel'"},
      {"cluster help first", {"tarvel", "-hV"}, "help short name 'tarvel'"},
      {"cluster help then junk", {"tarvel", "-hx"}, "help short name 'tarvel'"},
      {"cluster version first", {"tarvel", "-Vh"}, "version short"},
      {"cluster junk first", {"tarvel", "-xh"}, "argument '-x' name 'tarvel'"},
      {"lower case v", {"tarvel", "-v"}, "argument '-v' name 'tarvel'"},
      {"cluster non-ASCII first", {"tarvel", "-\xC3\xA9h"}, "argument '-\xC3\xA9' name 'tarvel'"},
      {"lone dash", {"tarvel", "-"}, "argument '-' name 'tarvel'"},
      {"empty argument", {"tarvel", ""}, "argument '' name 'tarvel'"},
      {"bare help word", {"tarvel", "help"}, "argument 'help' name 'tarvel'"},
      {"bare assignment", {"tarvel", "x=y"}, "argument 'x=y' name 'tarvel'"},
      {"invalid byte in word", {"tarvel", "f\xFF"}, "argument 'f" + R + "' name 'tarvel'"},
      {"invalid cluster", {"tarvel", "-\xFF"}, "argument '-" + R + "' name 'tarvel'"},
      {"invalid cluster remainder whole",
       {"tarvel",
        "-\xFF"
        "ab"},
       "argument '-" + R + "ab' name 'tarvel'"},
      {"invalid long name",
       {"tarvel", "--he\xFF"},
       "argument '--he" + R + "' long 'he" + R + "' name 'tarvel'"},
      {"invalid value",
       {"tarvel", "--help=\xFF"},
       "value '" + R + "' for '--help' usage help name 'tarvel'"},
      {"invalid after escape", {"tarvel", "--", "\xC3"}, "argument '" + R + "' name 'tarvel'"},
      {"control content kept unfiltered",
       {"tarvel", "\x1b[1mx"},
       "argument '\x1b[1mx' name 'tarvel'"},
      {"name from path", {"/opt/x/my-tool", "-h"}, "help short name 'my-tool'"},
      {"no name from root", {"/", "-h"}, "help short name none"},
      {"no name from invalid file name", {"/bin/t\xFFv", "--help"}, "help long name none"},
      {"name in errors", {"/opt/x/my-tool", "foo"}, "argument 'foo' name 'my-tool'"},
      {"no name in errors", {"", "foo"}, "argument 'foo' name none"},
  };
  for (const ScanRow& row : rows) {
    const ParseOutcome outcome = scan(row.argv);
    // A failed EXPECT does not end the test, so the remaining rows still run, and the streamed row
    // name tells which one was wrong.
    EXPECT_EQ(describe(outcome), row.expected) << row.name;
    // Scans that end in a rejection are checked for one thing the text leaves out: the names on
    // offer for a suggestion. With no commands these are the two top-level flags, in this order,
    // and an empty list of commands.
    if (const auto* rejected = std::get_if<Rejected>(&outcome)) {
      EXPECT_EQ(long_names(rejected->error.known_long_names),
                (std::vector<std::string>{"help", "version"}))
          << row.name;
      EXPECT_EQ(rejected->error.known_commands.size(), 0u) << row.name;
    }
  }
}

// The scan takes the definition by reference and changes it, so its effect can be read here after
// the call. The two flags are help and version, which the definition has without declaring any.
TEST(CliScan, FinalisesTheDefinitionItScans) {
  CommandDefinition definition = cli_definition();
  const std::vector<std::string_view> argv = {"tarvel"};
  EXPECT_EQ(scan_arguments(definition, argv), ParseOutcome(Parsed{}));
  EXPECT_TRUE(definition.finalised);
  EXPECT_EQ(definition.flags.size(), 2u);
}

// With commands in the table, the first word that names one selects it; the arguments after
// it are scanned against the command's own definition.
TEST(CliScan, CommandsOfTheTable) {
  // Row 0 is wait-stdin, without flags of its own, and row 1 is deploy, with force at position 0
  // and dry-run at position 1. A word part in an expected text means that the argument was looked
  // up as a command name; a word after an escape is not, so 'deploy' in "-- deploy" has none. Once
  // a command is named, its errors carry "in deploy" or "in wait-stdin" and its own flags replace
  // those of the top level.
  const ScanRow rows[] = {
      {"no arguments", {"tarvel"}, "parsed"},
      {"lone escape", {"tarvel", "--"}, "parsed"},
      {"a command", {"tarvel", "wait-stdin"}, "command 0 flags arguments"},
      {"the other command", {"tarvel", "deploy"}, "command 1 flags arguments"},
      {"top-level flags before it decide",
       {"tarvel", "--help", "deploy"},
       "help long name 'tarvel'"},
      {"version before it", {"tarvel", "-V", "deploy"}, "version short"},
      {"bad flag before it", {"tarvel", "-x", "deploy"}, "argument '-x' name 'tarvel'"},
      {"escape before it", {"tarvel", "--", "deploy"}, "argument 'deploy' name 'tarvel'"},
      {"its own help", {"tarvel", "deploy", "--help"}, "help long name 'tarvel' command 1"},
      {"its own short help", {"tv", "deploy", "-h"}, "help short name 'tv' command 1"},
      {"help after its flags",
       {"tarvel", "deploy", "-f", "-h"},
       "help short name 'tarvel' command 1"},
      {"help inside a cluster", {"tarvel", "deploy", "-fh"}, "help short name 'tarvel' command 1"},
      {"its flags",
       {"tarvel", "deploy", "--dry-run", "-f"},
       "command 1 flags 0 1 arguments '--dry-run' '-f'"},
      {"a flag given twice", {"tarvel", "deploy", "-ff"}, "command 1 flags 0 arguments '-ff'"},
      {"escape after it", {"tarvel", "deploy", "--"}, "command 1 flags arguments '--'"},
      {"word after its escape",
       {"tarvel", "deploy", "--", "x"},
       "argument 'x' in deploy name 'tarvel'"},
      {"the top level's version is not its own",
       {"tarvel", "wait-stdin", "--version"},
       "argument '--version' long 'version' in wait-stdin name 'tarvel'"},
      {"nor its short version",
       {"tarvel", "wait-stdin", "-V"},
       "argument '-V' in wait-stdin name 'tarvel'"},
      {"a value for its flag",
       {"tarvel", "deploy", "--force=yes"},
       "value 'yes' for '--force' usage force in deploy name 'tarvel'"},
      {"a value for its help",
       {"tarvel", "deploy", "--help="},
       "value '' for '--help' usage help in deploy name 'tarvel'"},
      {"unknown letter after a known one",
       {"tarvel", "deploy", "-fx"},
       "argument '-fx' in deploy name 'tarvel'"},
      {"invalid remainder after a known letter",
       {"tarvel", "deploy", "-f\xFF"},
       "argument '-f" + R + "' in deploy name 'tarvel'"},
      {"a second command word",
       {"tarvel", "deploy", "wait-stdin"},
       "argument 'wait-stdin' in deploy name 'tarvel'"},
      {"a word naming no command",
       {"tarvel", "deplyo"},
       "argument 'deplyo' word 'deplyo' name 'tarvel'"},
      {"names are case-sensitive",
       {"tarvel", "Deploy"},
       "argument 'Deploy' word 'Deploy' name 'tarvel'"},
      {"the empty word", {"tarvel", ""}, "argument '' word '' name 'tarvel'"},
      {"an invalid word",
       {"tarvel", "de\xFF"},
       "argument 'de" + R + "' word 'de" + R + "' name 'tarvel'"},
      {"bad argument after it wins over help",
       {"tarvel", "deploy", "--bogus", "--help"},
       "argument '--bogus' long 'bogus' in deploy name 'tarvel'"},
  };
  for (const ScanRow& row : rows) {
    EXPECT_EQ(describe_scan(row.argv, testing::k_two_commands), row.expected) << row.name;
  }
}

// Options with values and positionals, in every form and order, and each way to get them
// wrong. Row 0 is send (flags force and quiet; options times, level and the required to;
// positionals FILE and [NOTE]), row 1 tag ([NAMES]...).
TEST(CliScan, ValuesAndPositionals) {
  // Every accepted send row starts like this. There is no space at the end, so a row adds either
  // flag positions, as in " 0 1", or the first " value" directly.
  const std::string send = "command 0 flags";
  // Values are numbered by declaration, not by use: 0 is times, 1 is level and 2 is to. Errors
  // about one argument come before the check for missing ones, so "--level=lod" is reported as
  // invalid although "--to" and FILE are absent as well. The "-- " advice depends on room: "-fx"
  // gets it while a positional is still open, and "-1" after f and n does not. When several
  // required items are missing, one error lists them all, options first.
  const ScanRow rows[] = {
      {"long option and its value apart",
       {"tarvel", "send", "--to", "h", "f"},
       send + " value 2 'h' positionals 0:'f' arguments '--to' 'h' 'f'"},
      {"long option with its value attached",
       {"tarvel", "send", "f", "--to=h"},
       send + " value 2 'h' positionals 0:'f' arguments 'f' '--to=h'"},
      {"an attached empty value",
       {"tarvel", "send", "--to=", "f"},
       send + " value 2 '' positionals 0:'f' arguments '--to=' 'f'"},
      {"an attached value keeps its own equals signs",
       {"tarvel", "send", "--to=a=b", "f"},
       send + " value 2 'a=b' positionals 0:'f' arguments '--to=a=b' 'f'"},
      {"short option and its value apart",
       {"tarvel", "send", "-t", "3", "--to", "h", "f"},
       send + " value 0 '3' value 2 'h' positionals 0:'f' arguments '-t' '3' '--to' 'h' 'f'"},
      {"short option with its value attached",
       {"tarvel", "send", "-t3", "--to=h", "f"},
       send + " value 0 '3' value 2 'h' positionals 0:'f' arguments '-t3' '--to=h' 'f'"},
      {"short option, equals sign and value",
       {"tarvel", "send", "-t=3", "--to=h", "f"},
       send + " value 0 '3' value 2 'h' positionals 0:'f' arguments '-t=3' '--to=h' 'f'"},
      {"the last option letter of a cluster takes the rest",
       {"tarvel", "send", "-fqt12", "--to=h", "f"},
       send + " 0 1 value 0 '12' value 2 'h' positionals 0:'f' arguments '-fqt12' '--to=h' 'f'"},
      {"the rest of a cluster may hold more letters",
       {"tarvel", "send", "-tfq", "--to=h", "f"},
       send + " value 0 'fq' value 2 'h' positionals 0:'f' arguments '-tfq' '--to=h' 'f'"},
      {"an option letter last in a cluster takes the next argument",
       {"tarvel", "send", "-ft", "2", "--to=h", "f"},
       send + " 0 value 0 '2' value 2 'h' positionals 0:'f' arguments '-ft' '2' '--to=h' 'f'"},
      {"a lone dash is a value",
       {"tarvel", "send", "--to", "-", "-"},
       send + " value 2 '-' positionals 0:'-' arguments '--to' '-' '-'"},
      {"a value that looks like a word for a command",
       {"tarvel", "send", "--to", "send", "tag"},
       send + " value 2 'send' positionals 0:'tag' arguments '--to' 'send' 'tag'"},
      {"a value that is a possible one",
       {"tarvel", "send", "--level", "high", "--to=h", "f"},
       send +
           " value 1 'high' value 2 'h' positionals 0:'f' arguments '--level' 'high' '--to=h' 'f'"},
      {"options between and after positionals",
       {"tarvel", "send", "f", "-q", "n", "--to", "h"},
       send + " 1 value 2 'h' positionals 0:'f' 1:'n' arguments 'f' '-q' 'n' '--to' 'h'"},
      {"after the escape everything is a positional",
       {"tarvel", "send", "--to=h", "--", "-f", "--help"},
       send + " value 2 'h' positionals 0:'-f' 1:'--help' arguments '--to=h' '--' '-f' '--help'"},
      {"a flag given twice counts once",
       {"tarvel", "send", "-f", "--force", "--to=h", "f"},
       send + " 0 value 2 'h' positionals 0:'f' arguments '-f' '--force' '--to=h' 'f'"},
      {"no names", {"tarvel", "tag"}, "command 1 flags arguments"},
      {"the last positional takes the rest",
       {"tarvel", "tag", "a", "b", "--", "-c"},
       "command 1 flags positionals 0:'a' 0:'b' 0:'-c' arguments 'a' 'b' '--' '-c'"},
      {"help after a value decides",
       {"tarvel", "send", "-t", "2", "--help"},
       "help long name 'tarvel' command 0"},
      {"a value is not help",
       {"tarvel", "send", "--to", "-h"},
       "no value for '--to <HOST>' pass '-h' as '--to=-h' in send name 'tarvel' usage '--to "
       "<HOST>'"},
      {"a missing value at the end",
       {"tarvel", "send", "f", "--to"},
       "no value for '--to <HOST>' in send name 'tarvel' usage '--to <HOST>'"},
      {"a missing value at the end of a cluster",
       {"tarvel", "send", "f", "-ft"},
       "no value for '--times <N>' in send name 'tarvel' usage '--times <N>'"},
      {"a negative number is no value",
       {"tarvel", "send", "-t", "-1"},
       "no value for '--times <N>' pass '-1' as '--times=-1' in send name 'tarvel' usage '--times "
       "<N>'"},
      {"the escape is no value",
       {"tarvel", "send", "--to", "--"},
       "no value for '--to <HOST>' pass '--' as '--to=--' in send name 'tarvel' usage '--to "
       "<HOST>'"},
      {"a required option missing",
       {"tarvel", "send", "f"},
       "missing '  --to <HOST>' in send name 'tarvel' usage '--to <HOST>'"},
      {"a required positional missing",
       {"tarvel", "send", "--to=h"},
       "missing '  <FILE>' in send name 'tarvel' usage '<FILE>'"},
      {"both missing",
       {"tv", "send"},
       "missing '  --to <HOST>\n  <FILE>' in send name 'tv' usage '--to <HOST> <FILE>'"},
      {"an extra positional",
       {"tarvel", "send", "--to=h", "f", "n", "x"},
       "argument 'x' in send name 'tarvel'"},
      {"an extra positional after the escape",
       {"tarvel", "send", "--to=h", "f", "n", "--", "-x"},
       "argument '-x' in send name 'tarvel'"},
      {"not a possible value",
       {"tarvel", "send", "--level=lod"},
       "invalid 'lod' for '--level <LEVEL>' of 2 in send name 'tarvel' usage '--level <LEVEL>'"},
      {"possible values are exact",
       {"tarvel", "send", "-lHigh"},
       "invalid 'High' for '--level <LEVEL>' of 2 in send name 'tarvel' usage '--level <LEVEL>'"},
      {"an option given twice",
       {"tarvel", "send", "-t1", "--times", "2"},
       "repeated '--times <N>' in send name 'tarvel' usage '--times <N>'"},
      {"an option given twice with the same value",
       {"tarvel", "send", "--to=h", "--to=h"},
       "repeated '--to <HOST>' in send name 'tarvel' usage '--to <HOST>'"},
      {"an unknown letter is quoted with the letters before it",
       {"tarvel", "send", "-fx"},
       "argument '-fx' pass '-fx' as '-- -fx' in send name 'tarvel'"},
      {"an invalid remainder where a positional could stand",
       {"tarvel", "send", "-f\xFF"},
       "argument '-f" + R + "' pass '-f" + R + "' as '-- -f" + R + "' in send name 'tarvel'"},
      {"an unknown long flag where a positional could stand",
       {"tarvel", "send", "--bogus"},
       "argument '--bogus' long 'bogus' pass '--bogus' as '-- --bogus' in send name 'tarvel'"},
      {"no such offer once the positionals are full",
       {"tarvel", "send", "f", "n", "-1"},
       "argument '-1' in send name 'tarvel'"},
      {"a value for a flag of the cluster",
       {"tarvel", "send", "-qf=yes"},
       "value 'yes' for '--force' usage force in send name 'tarvel'"},
      {"a value attached to a flag",
       {"tarvel", "send", "--quiet="},
       "value '' for '--quiet' usage quiet in send name 'tarvel'"},
  };
  for (const ScanRow& row : rows) {
    EXPECT_EQ(describe_scan(row.argv, testing::k_argument_commands), row.expected) << row.name;
  }
}

// A remainder takes every argument from its first one on, as it is; before it starts the
// arguments are scanned as usual. Row 0 is run (flag quiet, option timeout, <PROGRAM>
// [ARGS]...), row 1 exec ([ARGS]... alone).
TEST(CliScan, ARemainderTakesEveryArgumentFromItsFirstOn) {
  // For run the program is slot 0 and the remainder is slot 1, so what follows the program name is
  // numbered 1 even if it looks like an option of run itself.
  const std::string run = "command 0 flags";
  // For exec the remainder is the only positional, so all its arguments are numbered 0, including
  // the one that starts it.
  const std::string exec = "command 1 flags";
  // The first positional decides the point of change. In "exec -l" nothing has started the
  // remainder, so the hyphen is scanned as a flag and rejected; in "exec ls -l" the word ls has
  // started it and "-l" is taken as it is. An escape is consumed only if it comes before the
  // remainder: "exec -- -- x" gives the positionals '--' and 'x', while the arguments keep both
  // escapes. A value is not a positional, so "run --timeout sh" still lacks its program.
  const ScanRow rows[] = {
      {"the program's own options",
       {"tarvel", "run", "sh", "-c", "echo hi"},
       run + " positionals 0:'sh' 1:'-c' 1:'echo hi' arguments 'sh' '-c' 'echo hi'"},
      {"the command's options before the program",
       {"tarvel", "run", "--timeout", "5", "-q", "sh", "-c", "x"},
       run + " 0 value 0 '5' positionals 0:'sh' 1:'-c' 1:'x' arguments '--timeout' '5' '-q' "
             "'sh' '-c' 'x'"},
      {"a cluster before the program",
       {"tarvel", "run", "-qt5", "sh"},
       run + " 0 value 0 '5' positionals 0:'sh' arguments '-qt5' 'sh'"},
      {"the command's own options after the program are the program's",
       {"tarvel", "run", "sh", "--timeout", "5", "-q"},
       run + " positionals 0:'sh' 1:'--timeout' 1:'5' 1:'-q' arguments 'sh' '--timeout' '5' "
             "'-q'"},
      {"an option letter after the program waits for no value",
       {"tarvel", "run", "sh", "-t"},
       run + " positionals 0:'sh' 1:'-t' arguments 'sh' '-t'"},
      {"a help flag after the program is the program's",
       {"tarvel", "run", "sh", "--help"},
       run + " positionals 0:'sh' 1:'--help' arguments 'sh' '--help'"},
      {"an escape after the program is the program's",
       {"tarvel", "run", "sh", "--", "x"},
       run + " positionals 0:'sh' 1:'--' 1:'x' arguments 'sh' '--' 'x'"},
      {"an escape before the program, then another",
       {"tarvel", "run", "--", "-sh", "--", "x"},
       run + " positionals 0:'-sh' 1:'--' 1:'x' arguments '--' '-sh' '--' 'x'"},
      {"an empty argument and a lone dash",
       {"tarvel", "run", "sh", "", "-"},
       run + " positionals 0:'sh' 1:'' 1:'-' arguments 'sh' '' '-'"},
      {"a program alone", {"tarvel", "run", "sh"}, run + " positionals 0:'sh' arguments 'sh'"},
      {"a help flag before the program decides",
       {"tarvel", "run", "--help", "sh"},
       "help long name 'tarvel' command 0"},
      {"an option's value is not the program",
       {"tarvel", "run", "--timeout", "sh"},
       "missing '  <PROGRAM>' in run name 'tarvel' usage '<PROGRAM>'"},
      {"no program",
       {"tarvel", "run"},
       "missing '  <PROGRAM>' in run name 'tarvel' usage '<PROGRAM>'"},
      {"an unknown flag before the program is rejected",
       {"tarvel", "run", "-c", "sh"},
       "argument '-c' pass '-c' as '-- -c' in run name 'tarvel'"},
      {"a mistyped option before the program is rejected",
       {"tarvel", "run", "--timout", "5", "sh"},
       "argument '--timout' long 'timout' pass '--timout' as '-- --timout' in run name 'tarvel'"},
      {"the first word starts a remainder that comes first",
       {"tarvel", "exec", "ls", "-l", "--help"},
       exec + " positionals 0:'ls' 0:'-l' 0:'--help' arguments 'ls' '-l' '--help'"},
      {"so does a lone dash",
       {"tarvel", "exec", "-", "-l"},
       exec + " positionals 0:'-' 0:'-l' arguments '-' '-l'"},
      {"and the argument after an escape",
       {"tarvel", "exec", "--", "-l", "--"},
       exec + " positionals 0:'-l' 0:'--' arguments '--' '-l' '--'"},
      {"an escape right after the escape",
       {"tarvel", "exec", "--", "--", "x"},
       exec + " positionals 0:'--' 0:'x' arguments '--' '--' 'x'"},
      {"none at all", {"tarvel", "exec"}, exec + " arguments"},
      {"a hyphen before it starts is scanned",
       {"tarvel", "exec", "-l"},
       "argument '-l' pass '-l' as '-- -l' in exec name 'tarvel'"},
      {"a help flag before it starts decides",
       {"tarvel", "exec", "-h", "ls"},
       "help short name 'tarvel' command 1"},
  };
  for (const ScanRow& row : rows) {
    EXPECT_EQ(describe_scan(row.argv, testing::k_program_commands), row.expected) << row.name;
  }
}

// The word help asks for help, when the table has commands and none of them is called help.
TEST(CliScan, TheHelpWord) {
  // The word alone gives the long form, and a later "-h" changes it to the short one while the
  // command already named is kept. The word after help is looked up in the table, so an unknown
  // one carries a word part; a further word is not looked up and has neither a word part nor an
  // "in deploy".
  const ScanRow rows[] = {
      {"help alone", {"tarvel", "help"}, "help long name 'tarvel'"},
      {"help of a command", {"tv", "help", "deploy"}, "help long name 'tv' command 1"},
      {"help of an unknown command",
       {"tarvel", "help", "deplyo"},
       "argument 'deplyo' word 'deplyo' name 'tarvel'"},
      {"help of two commands",
       {"tarvel", "help", "deploy", "wait-stdin"},
       "argument 'wait-stdin' name 'tarvel'"},
      {"help of help", {"tarvel", "help", "help"}, "argument 'help' word 'help' name 'tarvel'"},
      {"its help flag", {"tarvel", "help", "--help"}, "help long name 'tarvel'"},
      {"a help flag after the command",
       {"tv", "help", "deploy", "--help"},
       "help long name 'tv' command 1"},
      {"a short help flag after the command",
       {"tv", "help", "deploy", "-h"},
       "help short name 'tv' command 1"},
      {"a bad flag after it",
       {"tarvel", "help", "--bogus"},
       "argument '--bogus' long 'bogus' name 'tarvel'"},
      {"a command's help word is a positional",
       {"tarvel", "deploy", "help"},
       "argument 'help' in deploy name 'tarvel'"},
  };
  for (const ScanRow& row : rows) {
    EXPECT_EQ(describe_scan(row.argv, testing::k_two_commands), row.expected) << row.name;
  }
  EXPECT_EQ(describe_scan({"tarvel", "help"}, {}), "argument 'help' name 'tarvel'")
      << "without commands help is an ordinary word";
  // A table whose only command is called help. The scan has to prefer that row over the built-in
  // meaning of the word, so the "-h" after it asks for the help of command 0 and not of the
  // program.
  constexpr std::array<CommandSpec, 1> k_help_command = {{{"help", "A command of that name"}}};
  EXPECT_EQ(describe_scan({"tarvel", "help", "-h"}, k_help_command),
            "help short name 'tarvel' command 0")
      << "a command called help is that command";
}

TEST(CliScan, ErrorsCarryTheCandidatesOfWhereTheyArose) {
  // The argument vector is a temporary that ends with this statement, and the definition inside
  // scan is gone too. The checks below therefore read only the lists of candidates, which have to
  // remain readable without either of them.
  const ParseOutcome top = scan({"tarvel", "deplyo"}, testing::k_two_commands);
  const ParseError& top_error = std::get<Rejected>(top).error;
  EXPECT_EQ(long_names(top_error.known_long_names), (std::vector<std::string>{"help", "version"}));
  EXPECT_EQ(top_error.known_commands, CommandList(testing::k_two_commands));

  const ParseOutcome inside = scan({"tarvel", "deploy", "--frce"}, testing::k_two_commands);
  const ParseError& inside_error = std::get<Rejected>(inside).error;
  // Help comes first and the declared flags follow in the order of their row. Version is absent
  // because a command does not take it, so a mistyped flag of deploy is not compared with a name
  // that deploy would reject.
  EXPECT_EQ(long_names(inside_error.known_long_names),
            (std::vector<std::string>{"help", "force", "dry-run"}));
  EXPECT_EQ(inside_error.known_commands.size(), 0u) << "a command has no commands of its own";
}

TEST(CliScan, AChosenCommandCarriesTheArgumentsAfterItsName) {
  const std::vector<std::string> argv = {"tarvel", "deploy", "-f"};
  // Kept in a local, unlike in the helpers, because the chosen command points into this very
  // vector and is read until the end of the test.
  const std::vector<std::string_view> views = testing::views_of(argv);
  CommandDefinition definition = cli_definition(testing::k_two_commands);
  const ParseOutcome outcome = scan_arguments(definition, views);
  const auto& chosen = std::get<CommandChosen>(outcome);
  // An ASSERT, since the pointer check below says nothing useful if the span has the wrong length.
  ASSERT_EQ(chosen.arguments.size(), 1u);
  // Two elements are skipped, the invocation path and the command's name, so the span has to begin
  // at "-f". Comparing addresses rather than texts is what tells a view from an equal copy.
  EXPECT_EQ(chosen.arguments.data(), views.data() + 2) << "a view into the vector, not a copy";
}

TEST(CliScan, UsesTheDefinitionsOwnFlags) {
  CommandDefinition definition = cli_definition();
  // Has to come before the scan, which finalises the definition. Without its version flag
  // "--version" is just an unknown long name, and the names on offer shrink to help alone.
  definition.version.reset();
  const std::vector<std::string_view> argv = {"tarvel", "--version"};
  const ParseOutcome outcome = scan_arguments(definition, argv);
  // Ends the test here if the outcome is of another kind; otherwise std::get below would throw.
  ASSERT_TRUE(std::holds_alternative<Rejected>(outcome));
  const ParseError& error = std::get<Rejected>(outcome).error;
  EXPECT_EQ(error.long_name, "version");
  EXPECT_EQ(long_names(error.known_long_names), std::vector<std::string>{"help"});
}

// The expected names are views of string literals, which live as long as the program, and nullopt
// stands for a path that gives no name.
struct PathRow {
  const char* path;
  std::optional<std::string_view> expected;
};

TEST(CliScan, InvocationNameIsTheFinalPathComponent) {
  // Slashes and single dots at the end are passed over, so "a/./" loses its slash, then the dot,
  // and gives a. A final ".." gives no name and is not resolved: "dir/.." does not become dir.
  // Only the component that is returned has to be valid UTF-8, so a bad byte in a directory does
  // no harm while one in the file name removes the name altogether. Names such as "..." and
  // ".hidden" are ordinary, and a space at the end is kept.
  const PathRow rows[] = {
      {"/usr/local/bin/tarvel", "tarvel"},
      {"./build/tool/", "tool"},
      {"tv", "tv"},
      {"//x//", "x"},
      {"a/.", "a"},
      {"a/./", "a"},
      {"../x", "x"},
      {"...", "..."},
      {".hidden", ".hidden"},
      {"bin/tool ", "tool "},
      {"\xFF/tool", "tool"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"", std::nullopt},
      {"/", std::nullopt},
      {"//", std::nullopt},
      {".", std::nullopt},
      {"./", std::nullopt},
      {"..", std::nullopt},
      {"dir/..", std::nullopt},
      {"dir/../", std::nullopt},
      {"bin/t\xFFv", std::nullopt},
  };
  for (const PathRow& row : rows) {
    // The path itself labels the failure, in quotes so that an empty path or a space at its end
    // can be seen.
    EXPECT_EQ(invocation_name(row.path), row.expected) << '"' << row.path << '"';
  }
}

}  // namespace
}  // namespace tarvel::cli
