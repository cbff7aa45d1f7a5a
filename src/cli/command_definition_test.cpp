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

TEST(CliDefinition, StartsUnfinalisedWithTheCommandsOwnFields) {
  const CommandDefinition definition = cli_definition();
  EXPECT_EQ(definition.name, "tarvel");
  EXPECT_EQ(definition.version, "0.0.2");
  EXPECT_EQ(definition.about, "The path for AI agents (and maybe some humans) to get things done");
  EXPECT_EQ(definition.long_about, std::nullopt);
  EXPECT_EQ(definition.long_version, std::nullopt);
  EXPECT_TRUE(definition.flags.empty());
  EXPECT_TRUE(definition.keys.empty());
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

TEST(CliDefinition, LookupsAreExactAndByKind) {
  CommandDefinition definition = cli_definition();
  finalise(definition);
  ASSERT_NE(find_flag(definition, KeyKind::Short, "V"), nullptr);
  EXPECT_EQ(find_flag(definition, KeyKind::Short, "V")->role, FlagRole::Version);
  ASSERT_NE(find_flag(definition, KeyKind::Long, "help"), nullptr);
  EXPECT_EQ(find_flag(definition, KeyKind::Long, "help")->role, FlagRole::Help);
  EXPECT_EQ(find_flag(definition, KeyKind::Short, "v"), nullptr);
  EXPECT_EQ(find_flag(definition, KeyKind::Long, "Help"), nullptr);
  EXPECT_EQ(find_flag(definition, KeyKind::Long, "h"), nullptr);
  EXPECT_EQ(find_flag(definition, KeyKind::Short, "help"), nullptr);
  EXPECT_EQ(find_flag(definition, KeyKind::Long, "hel"), nullptr);
}

}  // namespace
}  // namespace tarvel::cli
