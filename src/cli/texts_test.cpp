/*
 * Compares the help, usage and version texts with complete expected strings, so a change in
 * wording, order or spacing shows up as a failure. Most tests hand a definition straight to
 * help_text; help_for instead takes an argument vector through scan_arguments, which settles the
 * invocation name first. Descriptions start two columns past the widest entry of their section, so
 * a longer name in a definition or in the support tables moves the padding of the other lines
 * expected here.
 */
#include "cli/texts.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/scan.h"
#include "support/command_tables.h"
#include "support/expected_texts.h"

namespace tarvel::cli {
namespace {

// The help text a run prints for the given argument vector, through the scan as the command
// run does it; empty when the scan asks for no help.
std::string help_for(const std::vector<std::string>& argv) {
  // The views own no characters; argv belongs to the caller and stays alive until the help text
  // has been built.
  const std::vector<std::string_view> views = testing::views_of(argv);
  CommandDefinition definition = cli_definition();
  const ParseOutcome outcome = scan_arguments(definition, views);
  const auto* help = std::get_if<HelpRequested>(&outcome);
  // A help text always ends in a line feed, so the empty string for any other outcome cannot pass
  // for one.
  return help == nullptr ? std::string() : help_text(definition, help->invocation_name).str();
}

TEST(CliTexts, HelpWithoutInvocationNameIsExact) {
  // The padding follows from the widest entry: "-V, --version" takes 13 columns and "-h, --help"
  // takes 10, so 13 - 10 + 2 = 5 spaces come before "Print help".
  const std::string expected =
      "The path for AI agents (and maybe some humans) to get things done\n"
      "\n"
      "Usage: tarvel\n"
      "\n"
      "Options:\n"
      "  -h, --help     Print help\n"
      "  -V, --version  Print version\n";
  // The run without arguments shows a fresh definition that was never finalised.
  EXPECT_EQ(help_text(cli_definition(), std::nullopt).str(), expected);
  // A definition that is already finalised must give the same text, so the built-in flags may not
  // be listed a second time.
  CommandDefinition finalised = cli_definition();
  finalise(finalised);
  EXPECT_EQ(help_text(finalised, std::nullopt).str(), expected);
}

// argv starts with the path the program was called by, and usage_name is what should follow
// "Usage: " in the result.
struct HelpRow {
  const char* name;
  std::vector<std::string> argv;
  std::string usage_name;
};

TEST(CliTexts, HelpShowsTheFilteredInvocationName) {
  // The root path and the invalid file name fall back to the command name. A name that consists of
  // control content alone does not: the fallback applies only when there is no invocation name at
  // all, and filtering comes later, so the usage name is then empty.
  const HelpRow rows[] = {
      {"installed path", {"/usr/local/bin/tarvel", "--help"}, "tarvel"},
      {"link named tv, long", {"tv", "--help"}, "tv"},
      {"link named tv, short", {"/bin/tv", "-h"}, "tv"},
      {"root path", {"/", "--help"}, "tarvel"},
      {"invalid file name", {"bin/t\xFF", "-h"}, "tarvel"},
      {"trailing space kept", {"/bin/tv ", "-h"}, "tv "},
      {"colour codes removed", {"/bin/\x1b[31mtv\x1b[0m", "-h"}, "tv"},
      {"controls removed", {"t\x07v\x7f", "-h"}, "tv"},
      {"nothing left", {"\x1b[31m", "-h"}, ""},
  };
  for (const HelpRow& row : rows) {
    // The unqualified help_for is the function above, which goes through the scan; the one in
    // testing supplies the text to expect for a usage name.
    EXPECT_EQ(help_for(row.argv), testing::help_for(row.usage_name)) << row.name;
  }
}

TEST(CliTexts, OptionsFollowTheDefinitionsFlags) {
  CommandDefinition without_version = cli_definition();
  // Without a version the --version line disappears, and --help becomes the widest entry, so its
  // padding shrinks from five spaces to two.
  without_version.version.reset();
  EXPECT_EQ(help_text(without_version, std::nullopt).str(),
            "The path for AI agents (and maybe some humans) to get things done\n"
            "\n"
            "Usage: tarvel\n"
            "\n"
            "Options:\n"
            "  -h, --help  Print help\n");
}

// Listed by letter without regard to case, the lowercase form first, whatever order the
// flags are declared in; a flag without a short form by the first letter of its long name.
TEST(CliTexts, OptionsAreListedByLetter) {
  // Z is declared before z, so the expected order cannot come from the declaration. The '\0' marks
  // a flag without a short form, which sorts under the a of alpha.
  constexpr std::array<FlagSpec, 4> flags = {{
      {'Z', "zulu", "Last"},
      {'\0', "alpha", "First, without a short form"},
      {'z', "lower-zulu", "Before its uppercase form"},
      {'i', "india", "After help"},
  }};
  const CommandSpec command{"sorted", "Flags in every order", flags};
  // The built-in -h is sorted in among the declared flags, between alpha and india. The widest
  // entry is "-z, --lower-zulu" with 16 columns; "    --alpha" has 11, the missing short form
  // included, which leaves 16 - 11 + 2 = 7 spaces.
  EXPECT_EQ(help_text(command_definition(command), std::nullopt).str(),
            "Flags in every order\n"
            "\n"
            "Usage: tarvel sorted [OPTIONS]\n"
            "\n"
            "Options:\n"
            "      --alpha       First, without a short form\n"
            "  -h, --help        Print help\n"
            "  -i, --india       After help\n"
            "  -z, --lower-zulu  Before its uppercase form\n"
            "  -Z, --zulu        Last\n");
}

TEST(CliTexts, HelpWithCommandsListsThemAndWhereOneGoes) {
  // Commands keep the order of their table, so wait-stdin stands before deploy, while the options
  // are sorted. The two sections are also padded separately: 10 - 6 + 2 = 6 spaces follow deploy,
  // whatever the width of the options.
  const std::string expected =
      "The path for AI agents (and maybe some humans) to get things done\n"
      "\n"
      "Usage: tv [COMMAND]\n"
      "\n"
      "Commands:\n"
      "  wait-stdin  Wait until standard input is readable\n"
      "  deploy      Deploy the current build\n"
      "\n"
      "Options:\n"
      "  -h, --help     Print help\n"
      "  -V, --version  Print version\n";
  EXPECT_EQ(help_text(cli_definition(testing::k_two_commands), "tv").str(), expected);
}

TEST(CliTexts, ACommandsHelpShowsItsDescriptionUsageAndFlags) {
  // The command's name follows the invocation name, and its own description replaces the
  // program's. There is no --version line here, and --dry-run, which has no short form, sorts
  // under d.
  EXPECT_EQ(help_text(command_definition(testing::k_two_commands[1]), "tv").str(),
            "Deploy the current build\n"
            "\n"
            "Usage: tv deploy [OPTIONS]\n"
            "\n"
            "Options:\n"
            "      --dry-run  Say what would be deployed\n"
            "  -f, --force    Deploy even when the checks fail\n"
            "  -h, --help     Print help\n");
  // This command declares no flags, and the built-in --help alone does not bring [OPTIONS] into
  // the usage line.
  EXPECT_EQ(help_text(command_definition(testing::k_wait_stdin_table[0]), std::nullopt).str(),
            "Wait until standard input is readable\n"
            "\n"
            "Usage: tarvel wait-stdin\n"
            "\n"
            "Options:\n"
            "  -h, --help  Print help\n");
}

// Options with their values, defaults and possible values among the flags, by letter; the
// positionals in their own section; the usage line shows what may be left out as [OPTIONS],
// then each required option and each positional.
TEST(CliTexts, ACommandsHelpShowsItsOptionsAndPositionals) {
  // --times and --to both sort under t, and the insertion sort is stable, so they keep their
  // declared order. The widest entry, "-l, --level <LEVEL>", takes 6 + 5 + 3 + 5 = 19 columns, and
  // "-t, --times <N>" takes 15, which leaves 6 spaces before its description. Being required, --to
  // is spelt out in the usage line.
  EXPECT_EQ(help_text(command_definition(testing::k_argument_commands[0]), "tv").str(),
            "Send a file\n"
            "\n"
            "Usage: tv send [OPTIONS] --to <HOST> <FILE> [NOTE]\n"
            "\n"
            "Arguments:\n"
            "  <FILE>  The file to send\n"
            "  [NOTE]  A note to go with it\n"
            "\n"
            "Options:\n"
            "  -f, --force          Send even when the checks fail\n"
            "  -h, --help           Print help\n"
            "  -l, --level <LEVEL>  How loud to send it [possible values: low, high]\n"
            "  -q, --quiet          Say nothing\n"
            "  -t, --times <N>      How many times to send it [default: 1]\n"
            "      --to <HOST>      Where to send it\n");
  // The dots stand outside the brackets and count towards the width of the argument column.
  EXPECT_EQ(help_text(command_definition(testing::k_argument_commands[1]), std::nullopt).str(),
            "Tag the build\n"
            "\n"
            "Usage: tarvel tag [NAMES]...\n"
            "\n"
            "Arguments:\n"
            "  [NAMES]...  The names to tag it with\n"
            "\n"
            "Options:\n"
            "  -h, --help  Print help\n");
}

// A remainder shows as any positional that may take none or more.
TEST(CliTexts, ACommandsHelpShowsARemainderAsTheRest) {
  // A long description is not wrapped: the last option stays on one line of output, although its
  // literal is split in two here.
  EXPECT_EQ(help_text(command_definition(testing::k_program_commands[0]), "tv").str(),
            "Run a program\n"
            "\n"
            "Usage: tv run [OPTIONS] <PROGRAM> [ARGS]...\n"
            "\n"
            "Arguments:\n"
            "  <PROGRAM>  The program to run\n"
            "  [ARGS]...  Its arguments, passed as they are\n"
            "\n"
            "Options:\n"
            "  -h, --help                Print help\n"
            "  -q, --quiet               Say nothing\n"
            "  -t, --timeout <DURATION>  Give up after this long: seconds (1.5) or with a unit "
            "(250ms, 2s, 1m, 1h)\n");
  // The remainder is the only positional here, so the program to run is part of it and nothing is
  // shown as required.
  EXPECT_EQ(help_text(command_definition(testing::k_program_commands[1]), std::nullopt).str(),
            "Run a program in place\n"
            "\n"
            "Usage: tarvel exec [ARGS]...\n"
            "\n"
            "Arguments:\n"
            "  [ARGS]...  The program and its arguments, passed as they are\n"
            "\n"
            "Options:\n"
            "  -h, --help  Print help\n");
}

TEST(CliTexts, UsageFormsOfOptionsAndPositionals) {
  EXPECT_EQ(option_usage(testing::k_send_options[0]), "--times <N>");
  // Two independent choices make up the form: angle brackets when a value must be given and square
  // ones otherwise, then dots when several are taken. Remainder and ZeroOrMore therefore look
  // alike.
  const struct {
    Arity arity;
    const char* usage;
  } rows[] = {{Arity::One, "<A>"},
              {Arity::Optional, "[A]"},
              {Arity::OneOrMore, "<A>..."},
              {Arity::ZeroOrMore, "[A]..."},
              {Arity::Remainder, "[A]..."}};
  for (const auto& row : rows) {
    EXPECT_EQ(positional_usage(PositionalSpec{"A", "a", row.arity}), row.usage) << row.usage;
  }
  // Only required options are spelt out; a command with nothing to leave out has no marker.
  constexpr std::array<OptionSpec, 1> k_required = {{{'n', "name", "NAME", "Its name", true}}};
  // The empty braces stand for no flags, so the single required option is all the command
  // declares.
  const CommandSpec required{"named", "Needs a name", {}, k_required};
  text::TextBuffer usage;
  append_command_usage(usage, command_definition(required));
  // No space leads the text: append_command_usage separates only its own items, and help_text gets
  // the space before them from append_usage_line.
  EXPECT_EQ(usage.view(), "--name <NAME>");
}

TEST(CliTexts, UsageLineNamesItsItemsAfterTheName) {
  const std::vector<std::string_view> help = {"--help"};
  const std::vector<std::string_view> none;
  EXPECT_EQ(usage_line(std::nullopt, std::nullopt, help), "Usage: tarvel --help");
  EXPECT_EQ(usage_line(std::nullopt, std::nullopt, none), "Usage: tarvel");
  EXPECT_EQ(usage_line("my-tool", std::nullopt, none), "Usage: my-tool");
  // The two spaces are intended: one belongs to the name, which is not trimmed, and the other
  // separates it from the item.
  EXPECT_EQ(usage_line("my tool ", std::nullopt, help), "Usage: my tool  --help");
  // The name is one whole OSC sequence, so nothing of it is left, yet the command name does not
  // take its place.
  EXPECT_EQ(usage_line("\x1b]0;t\x07", std::nullopt, none), "Usage: ");
  EXPECT_EQ(usage_line("tv", "deploy", help), "Usage: tv deploy --help");
  EXPECT_EQ(usage_line(std::nullopt, "deploy", none), "Usage: tarvel deploy");
}

// The number is written out, so a new version in the definition needs this line changed with it.
TEST(CliTexts, VersionTextIsFixed) { EXPECT_EQ(version_text(), "tarvel 0.0.2\n"); }

}  // namespace
}  // namespace tarvel::cli
