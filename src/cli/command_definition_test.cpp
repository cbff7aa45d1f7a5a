#include "cli/command_definition.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvel::cli {
namespace {

std::vector<std::string> key_texts(const CommandDefinition& definition) {
  std::vector<std::string> texts;
  for (const Key& key : definition.keys) {
    texts.push_back((key.kind == KeyKind::Short ? "short " : "long ") + key.text + " -> " +
                    definition.flags[key.flag_index].long_name);
  }
  return texts;
}

// A definition shares nothing with any other: finalising one leaves the next call's as the
// command states it.
TEST(CliDefinition, EachCallStartsUnfinalisedWhateverWasFinalisedBefore) {
  CommandDefinition first = cli_definition();
  finalise(first);
  const CommandDefinition second = cli_definition();
  EXPECT_FALSE(second.finalised);
  EXPECT_TRUE(second.flags.empty());
  EXPECT_TRUE(second.keys.empty());
}

TEST(CliDefinition, FinaliseAddsHelpThenVersionOnceOnly) {
  CommandDefinition definition = cli_definition();
  finalise(definition);
  finalise(definition);
  ASSERT_EQ(definition.flags.size(), 2u);
  EXPECT_EQ(definition.flags[0].role, FlagRole::Help);
  EXPECT_EQ(definition.flags[0].short_letter, 'h');
  EXPECT_EQ(definition.flags[0].long_name, "help");
  EXPECT_EQ(definition.flags[1].role, FlagRole::Version);
  EXPECT_EQ(definition.flags[1].short_letter, 'V');
  EXPECT_EQ(definition.flags[1].long_name, "version");
  EXPECT_EQ(key_texts(definition),
            (std::vector<std::string>{"short h -> help", "long help -> help", "short V -> version",
                                      "long version -> version"}));
  EXPECT_EQ(known_long_names(definition), (std::vector<std::string>{"help", "version"}));
}

TEST(CliDefinition, VersionFlagFollowsEitherVersionText) {
  CommandDefinition without = cli_definition();
  without.version.reset();
  finalise(without);
  ASSERT_EQ(without.flags.size(), 1u) << "no version";
  EXPECT_EQ(without.flags[0].role, FlagRole::Help) << "no version";

  CommandDefinition long_only = cli_definition();
  long_only.version.reset();
  long_only.long_version = "0.0.2 (long)";
  finalise(long_only);
  ASSERT_EQ(long_only.flags.size(), 2u) << "long version only";
  EXPECT_EQ(long_only.flags[1].role, FlagRole::Version) << "long version only";
}

TEST(CliDefinition, EachFlagIsFoundByExactlyItsShortAndLongKey) {
  CommandDefinition definition = cli_definition();
  finalise(definition);
  struct Row {
    KeyKind kind;
    const char* text;
    const char* expected;  // the long name of the flag found, or "none"
  };
  const Row rows[] = {
      {KeyKind::Short, "h", "help"},    {KeyKind::Long, "help", "help"},
      {KeyKind::Short, "V", "version"}, {KeyKind::Long, "version", "version"},
      {KeyKind::Short, "v", "none"},    {KeyKind::Short, "H", "none"},
      {KeyKind::Long, "Help", "none"},  {KeyKind::Long, "HELP", "none"},
      {KeyKind::Long, "h", "none"},     {KeyKind::Long, "V", "none"},
      {KeyKind::Short, "help", "none"}, {KeyKind::Long, "hel", "none"},
      {KeyKind::Long, "helpx", "none"}, {KeyKind::Long, "help ", "none"},
      {KeyKind::Long, "vers", "none"},  {KeyKind::Short, "", "none"},
      {KeyKind::Long, "", "none"},      {KeyKind::Long, "--help", "none"},
      {KeyKind::Short, "-h", "none"},
  };
  for (const Row& row : rows) {
    const BuiltinFlag* flag = find_flag(definition, row.kind, row.text);
    const std::string key =
        std::string(row.kind == KeyKind::Short ? "short '" : "long '") + row.text + "'";
    EXPECT_EQ(flag == nullptr ? "none" : flag->long_name, row.expected) << key;
  }
}

}  // namespace
}  // namespace tarvel::cli
