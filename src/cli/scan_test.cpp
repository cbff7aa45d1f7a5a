#include "cli/scan.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/command_tables.h"
#include "support/expected_texts.h"

namespace tarvel::cli {
namespace {

const std::string& R = testing::k_replacement_character;

std::string name_or_none(const std::optional<std::string_view>& name) {
  return name ? "'" + std::string(*name) + "'" : "none";
}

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
  if (std::holds_alternative<Parsed>(outcome)) return "parsed";
  if (const auto* help = std::get_if<HelpRequested>(&outcome)) {
    std::string out = std::string(help->long_form ? "help long" : "help short") + " name " +
                      name_or_none(help->invocation_name);
    if (help->command) out += " command " + std::to_string(*help->command);
    return out;
  }
  if (const auto* version = std::get_if<VersionRequested>(&outcome)) {
    return version->long_form ? "version long" : "version short";
  }
  if (const auto* chosen = std::get_if<CommandChosen>(&outcome)) {
    std::string out = "command " + std::to_string(chosen->command) + " flags";
    for (std::size_t position = 0; position < k_most_declared_flags; ++position) {
      if (chosen->flags.contains(position)) out += " " + std::to_string(position);
    }
    out += " arguments";
    for (const std::string_view argument : chosen->arguments) {
      out += " '" + std::string(argument) + "'";
    }
    return out;
  }
  const ParseError& error = std::get<Rejected>(outcome).error;
  std::string out;
  if (error.kind == ParseErrorKind::UnexpectedArgument) {
    out = "argument '" + error.argument + "'";
    if (!error.value.empty()) out += " value '" + error.value + "'";
  } else {
    out = "value '" + error.value + "' for '" + error.argument + "'";
  }
  if (error.long_name) out += " long '" + *error.long_name + "'";
  if (error.command_word) out += " word '" + *error.command_word + "'";
  if (error.usage_flag) out += " usage " + std::string(*error.usage_flag);
  if (error.command) out += " in " + std::string(*error.command);
  out += " name " + name_or_none(error.invocation_name);
  return out;
}

// The outcome may point into the argument vector: it is described while that still exists.
ParseOutcome scan(const std::vector<std::string>& argv, CommandList commands = {}) {
  const std::vector<std::string_view> views = testing::views_of(argv);
  CommandDefinition definition = cli_definition(commands);
  ParseOutcome outcome = scan_arguments(definition, views);
  if (std::holds_alternative<CommandChosen>(outcome)) {
    throw std::logic_error("a chosen command points into the vector; use describe_scan");
  }
  return outcome;
}

std::string describe_scan(const std::vector<std::string>& argv, CommandList commands) {
  const std::vector<std::string_view> views = testing::views_of(argv);
  CommandDefinition definition = cli_definition(commands);
  return describe(scan_arguments(definition, views));
}

struct ScanRow {
  const char* name;
  std::vector<std::string> argv;  // invocation path first
  std::string expected;
};

TEST(CliScan, ClassifiesTheArgumentVector) {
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
    EXPECT_EQ(describe(outcome), row.expected) << row.name;
    if (const auto* rejected = std::get_if<Rejected>(&outcome)) {
      EXPECT_EQ(long_names(rejected->error.known_long_names),
                (std::vector<std::string>{"help", "version"}))
          << row.name;
      EXPECT_EQ(rejected->error.known_commands.size(), 0u) << row.name;
    }
  }
}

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
       "argument '-x' in deploy name 'tarvel'"},
      {"invalid remainder after a known letter",
       {"tarvel", "deploy", "-f\xFF"},
       "argument '-" + R + "' in deploy name 'tarvel'"},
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

TEST(CliScan, ErrorsCarryTheCandidatesOfWhereTheyArose) {
  const ParseOutcome top = scan({"tarvel", "deplyo"}, testing::k_two_commands);
  const ParseError& top_error = std::get<Rejected>(top).error;
  EXPECT_EQ(long_names(top_error.known_long_names), (std::vector<std::string>{"help", "version"}));
  EXPECT_EQ(top_error.known_commands, CommandList(testing::k_two_commands));

  const ParseOutcome inside = scan({"tarvel", "deploy", "--frce"}, testing::k_two_commands);
  const ParseError& inside_error = std::get<Rejected>(inside).error;
  EXPECT_EQ(long_names(inside_error.known_long_names),
            (std::vector<std::string>{"help", "force", "dry-run"}));
  EXPECT_EQ(inside_error.known_commands.size(), 0u) << "a command has no commands of its own";
}

TEST(CliScan, AChosenCommandCarriesTheArgumentsAfterItsName) {
  const std::vector<std::string> argv = {"tarvel", "deploy", "-f"};
  const std::vector<std::string_view> views = testing::views_of(argv);
  CommandDefinition definition = cli_definition(testing::k_two_commands);
  const ParseOutcome outcome = scan_arguments(definition, views);
  const auto& chosen = std::get<CommandChosen>(outcome);
  ASSERT_EQ(chosen.arguments.size(), 1u);
  EXPECT_EQ(chosen.arguments.data(), views.data() + 2) << "a view into the vector, not a copy";
}

TEST(CliScan, UsesTheDefinitionsOwnFlags) {
  CommandDefinition definition = cli_definition();
  definition.version.reset();
  const std::vector<std::string_view> argv = {"tarvel", "--version"};
  const ParseOutcome outcome = scan_arguments(definition, argv);
  ASSERT_TRUE(std::holds_alternative<Rejected>(outcome));
  const ParseError& error = std::get<Rejected>(outcome).error;
  EXPECT_EQ(error.long_name, "version");
  EXPECT_EQ(long_names(error.known_long_names), std::vector<std::string>{"help"});
}

struct PathRow {
  const char* path;
  std::optional<std::string_view> expected;
};

TEST(CliScan, InvocationNameIsTheFinalPathComponent) {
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
    EXPECT_EQ(invocation_name(row.path), row.expected) << '"' << row.path << '"';
  }
}

}  // namespace
}  // namespace tarvel::cli
