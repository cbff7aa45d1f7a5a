#include "cli/similarity.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/expected_texts.h"

namespace tarvel::cli {
namespace {

const std::vector<std::string> k_flags = {"help", "version"};

// The nearest double to num/den: IEEE division of two exactly representable integers. The
// similarity sums the three ratios and then divides by 3, which can land one unit in the
// last place away from it (13/28 does), so the table compares within a few units; where a
// last unit decides the outcome, the threshold test below compares exactly.
double fraction(int num, int den) { return static_cast<double>(num) / static_cast<double>(den); }

struct JaroRow {
  const char* name;
  std::string typed;
  double with_help;
  double with_version;
  std::optional<std::string> suggestion;
};

TEST(CliSimilarity, EachNameGetsItsExactFractionsAndSuggestion) {
  const JaroRow rows[] = {
      {"hepl (one transposition)", "hepl", fraction(11, 12), fraction(13, 28), "help"},
      {"hel", "hel", fraction(11, 12), fraction(31, 63), "help"},
      {"h", "h", fraction(3, 4), 0.0, "help"},
      {"Help", "Help", fraction(5, 6), fraction(13, 28), "help"},
      {"he U+FFFD", "he" + testing::k_replacement_character, fraction(13, 18), fraction(31, 63),
       "help"},
      {"he and an invalid byte", "he\xFF", fraction(13, 18), fraction(31, 63), "help"},
      {"e acute counts once", "h\xC3\xA9lp", fraction(5, 6), 0.0, "help"},
      {"v", "v", 0.0, fraction(5, 7), "version"},
      {"vers", "vers", fraction(1, 2), fraction(6, 7), "version"},
      {"verison", "verison", fraction(13, 28), fraction(20, 21), "version"},
      {"eh", "eh", fraction(2, 3), fraction(23, 42), std::nullopt},
      {"HELP", "HELP", 0.0, 0.0, std::nullopt},
      {"bogus", "bogus", 0.0, fraction(47, 105), std::nullopt},
      {"empty", "", 0.0, 0.0, std::nullopt},
  };
  for (const JaroRow& row : rows) {
    EXPECT_DOUBLE_EQ(jaro_similarity(row.typed, "help"), row.with_help) << row.name;
    EXPECT_DOUBLE_EQ(jaro_similarity(row.typed, "version"), row.with_version) << row.name;
    EXPECT_EQ(similar_flag(row.typed, k_flags), row.suggestion) << row.name;
  }
}

TEST(CliSimilarity, EmptyTexts) {
  EXPECT_EQ(jaro_similarity("", ""), 1.0);
  EXPECT_EQ(jaro_similarity("", "help"), 0.0);
  EXPECT_EQ(jaro_similarity("help", ""), 0.0);
  EXPECT_EQ(jaro_similarity("help", "help"), 1.0);
}

// Both names are exactly 7/10 as fractions; summing the three ratios before dividing by 3
// rounds up, so they lie just above the threshold and get their tip.
TEST(CliSimilarity, NamesOnTheThresholdAsFractionsStillQualify) {
  const std::string help_name = "help" + std::string(36, 'x');
  const std::string version_name = "version" + std::string(63, 'x');
  EXPECT_GT(jaro_similarity(help_name, "help"), 0.7);
  EXPECT_GT(jaro_similarity(version_name, "version"), 0.7);
  EXPECT_EQ(similar_flag(help_name, k_flags), "help");
  EXPECT_EQ(similar_flag(version_name, k_flags), "version");
  // One more letter drops the similarity clearly below.
  EXPECT_EQ(similar_flag(help_name + "x", k_flags), std::nullopt);
}

TEST(CliSimilarity, HighestWinsAndTiesGoToTheLaterCandidate) {
  const std::vector<std::string> tied = {"abc", "abd"};
  const std::vector<std::string> tied_reversed = {"abd", "abc"};
  EXPECT_EQ(similar_flag("ab", tied), "abd");
  EXPECT_EQ(similar_flag("ab", tied_reversed), "abc");
  const std::vector<std::string> best_first = {"help", "hello"};
  EXPECT_EQ(similar_flag("hel", best_first), "help");
}

}  // namespace
}  // namespace tarvel::cli
