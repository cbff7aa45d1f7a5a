#include "cli/similarity.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "cli/similarity_detail.h"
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

// Different ill-formed bytes are the same U+FFFD, so they match each other and the
// character itself; a byte-wise shortcut must not tell them apart.
TEST(CliSimilarity, IllFormedBytesAreTheirReplacementCharacter) {
  EXPECT_EQ(jaro_similarity("ab\xFF", "ab\xFE"), 1.0);
  EXPECT_EQ(jaro_similarity("ab\xFF", "ab\xEF\xBF\xBD"), 1.0);
  EXPECT_EQ(jaro_similarity("ab\xFF", "abc"), jaro_similarity("abd", "abc"));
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

std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out.append(piece);
  return out;
}

struct LongRow {
  const char* name;
  std::string a;
  std::string b;
  double similarity;
};

// Past 128 scalar values a text no longer fits the stack buffers; the value must not change
// with where the scalars are kept, on either side or both.
TEST(CliSimilarity, LongTextsMeasureLikeShortOnes) {
  const LongRow rows[] = {
      {"both on the heap", std::string(200, 'a'), std::string(150, 'a'), fraction(11, 12)},
      {"transposition on the heap", "ab" + std::string(198, 'x'), "ba" + std::string(198, 'x'),
       fraction(599, 600)},
      {"one on the stack, one on the heap", "help" + std::string(196, 'x'), "help",
       fraction(101, 150)},
      {"128 scalars, the last that fits", std::string(128, 'a'), std::string(64, 'a'),
       fraction(5, 6)},
      {"129 scalars in 258 bytes", repeated("\xC3\xA9", 129), repeated("\xC3\xA9", 43),
       fraction(7, 9)},
  };
  for (const LongRow& row : rows) {
    EXPECT_DOUBLE_EQ(jaro_similarity(row.a, row.b), row.similarity) << row.name;
    EXPECT_EQ(jaro_similarity(row.a, row.b), jaro_similarity(row.b, row.a)) << row.name;
  }
}

struct CutOffRow {
  const char* name;
  std::string typed;
  std::optional<std::string> suggestion;
};

// A name that is all of a flag and then more letters reaches the largest similarity its
// length allows, so these corners are where skipping a candidate early could lose a tip.
TEST(CliSimilarity, LongNamesAreSkippedOnlyPastTheLastLengthThatCanQualify) {
  const std::string version_70 = "version" + std::string(63, 'x');
  EXPECT_EQ(jaro_similarity(version_70, "version"), detail::largest_jaro_similarity(70, 7));
  EXPECT_GT(detail::largest_jaro_similarity(70, 7), 0.7);
  EXPECT_LE(detail::largest_jaro_similarity(71, 7), 0.7);
  EXPECT_GT(detail::largest_jaro_similarity(40, 4), 0.7);
  EXPECT_LE(detail::largest_jaro_similarity(41, 4), 0.7);

  const CutOffRow rows[] = {
      {"version + 63 x (70)", version_70, "version"},
      {"version + 64 x (71)", version_70 + "x", std::nullopt},
      {"help + 36 x (40)", "help" + std::string(36, 'x'), "help"},
      {"help + 37 x (41)", "help" + std::string(37, 'x'), std::nullopt},
      // The lengths count scalar values: 133 bytes, 70 scalars.
      {"version + 63 e acute", "version" + repeated("\xC3\xA9", 63), "version"},
      {"help + 36 invalid bytes", "help" + std::string(36, '\xFF'), "help"},
      {"version + 200 x", "version" + std::string(200, 'x'), std::nullopt},
  };
  for (const CutOffRow& row : rows) {
    EXPECT_EQ(similar_flag(row.typed, k_flags), row.suggestion) << row.name;
    EXPECT_EQ(detail::similar_flag_measuring_every_candidate(row.typed, k_flags), row.suggestion)
        << row.name;
  }
}

}  // namespace
}  // namespace tarvel::cli
