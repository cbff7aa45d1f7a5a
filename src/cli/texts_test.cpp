#include "cli/texts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/scan.h"
#include "support/expected_texts.h"

namespace tarvel::cli {
namespace {

// The help text a run prints for the given argument vector, through the scan as the command
// run does it; empty when the scan asks for no help.
std::string help_for(const std::vector<std::string>& argv) {
  std::vector<std::string_view> views(argv.begin(), argv.end());
  CommandDefinition definition = cli_definition();
  const ParseOutcome outcome = scan_arguments(definition, views);
  const auto* help = std::get_if<HelpRequested>(&outcome);
  return help == nullptr ? std::string() : help_text(definition, help->invocation_name);
}

TEST(CliTexts, HelpWithoutInvocationNameIsExact) {
  const std::string expected =
      "The path for AI agents (and maybe some humans) to get things done\n"
      "\n"
      "Usage: tarvel\n"
      "\n"
      "Options:\n"
      "  -h, --help     Print help\n"
      "  -V, --version  Print version\n";
  // The run without arguments shows a fresh definition that was never finalised.
  EXPECT_EQ(help_text(cli_definition(), std::nullopt), expected);
  CommandDefinition finalised = cli_definition();
  finalise(finalised);
  EXPECT_EQ(help_text(finalised, std::nullopt), expected);
}

struct HelpRow {
  const char* name;
  std::vector<std::string> argv;
  std::string usage_name;
};

TEST(CliTexts, HelpShowsTheFilteredInvocationName) {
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
    EXPECT_EQ(help_for(row.argv), testing::help_for(row.usage_name)) << row.name;
  }
}

TEST(CliTexts, OptionsFollowTheDefinitionsFlags) {
  CommandDefinition without_version = cli_definition();
  without_version.version.reset();
  EXPECT_EQ(help_text(without_version, std::nullopt),
            "The path for AI agents (and maybe some humans) to get things done\n"
            "\n"
            "Usage: tarvel\n"
            "\n"
            "Options:\n"
            "  -h, --help  Print help\n");

  // Listed by letter without regard to case, whatever order the flags are kept in.
  CommandDefinition reordered = cli_definition();
  finalise(reordered);
  std::swap(reordered.flags[0], reordered.flags[1]);
  EXPECT_EQ(help_text(reordered, std::nullopt), testing::help_for("tarvel"));
}

TEST(CliTexts, UsageLineNamesLongFormsOnly) {
  const std::vector<std::string> help = {"help"};
  const std::vector<std::string> none;
  EXPECT_EQ(usage_line(std::nullopt, help), "Usage: tarvel --help");
  EXPECT_EQ(usage_line(std::nullopt, none), "Usage: tarvel");
  EXPECT_EQ(usage_line("my-tool", none), "Usage: my-tool");
  EXPECT_EQ(usage_line("my tool ", help), "Usage: my tool  --help");
  EXPECT_EQ(usage_line("\x1b]0;t\x07", none), "Usage: ");
}

TEST(CliTexts, VersionTextIsFixed) { EXPECT_EQ(version_text(), "tarvel 0.0.2\n"); }

}  // namespace
}  // namespace tarvel::cli
