/*
 * Checks the UTF-8 functions against literal byte strings. One table drives both the lossy
 * conversion and the validity check; two shorter tests cover the length of the well-formed prefix
 * and the decoded scalar values.
 */
#include "text/utf8.h"

#include <gtest/gtest.h>

#include <string>

#include "support/expected_texts.h"

namespace tarvel::text {
namespace {

struct LossyCase {
  const char* name;
  std::string input;
  std::string expected;
};

using testing::R;

TEST(Utf8, ReplacesEachMaximalSubpartOnce) {
  // E2 82 begins a well-formed sequence, so cut short it is one subpart and gives one R. After E0
  // the byte 80 cannot follow, so E0 80 AF gives three.
  const LossyCase cases[] = {
      {"ascii", "plain", "plain"},
      {"empty", "", ""},
      {"two-byte", "\xC3\xA9", "\xC3\xA9"},
      {"four-byte", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"lone continuation", "a\x80z", "a" + R + "z"},
      {"two invalid bytes", "\xFF\xFF", R + R},
      {"truncated three-byte", "\xE2\x82", R},
      {"truncated then ascii", "\xE2\x82z", R + "z"},
      {"overlong two-byte lead", "\xC0\xAF", R + R},
      {"overlong three-byte", "\xE0\x80\xAF", R + R + R},
      {"surrogate", "\xED\xA0\x80", R + R + R},
      {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
      {"truncated four-byte", "\xF0\x9F\x98", R},
      {"f then FF", "f\xFF", "f" + R},
      {"lead then lead", "\xE2\xE2\x82\xAC", R + "\xE2\x82\xAC"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_valid_utf8(c.input), c.expected) << c.name;
    // Replacement always changes ill-formed input, so an expected text equal to the input marks it
    // as valid.
    EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected) << c.name;
  }
}

TEST(Utf8, ValidPrefixStopsAtFirstIllFormedByte) {
  EXPECT_EQ(valid_prefix_length("he\xFFz"), 2u);
  // The final C3 lacks its continuation byte, so the prefix is the first character's two bytes.
  EXPECT_EQ(valid_prefix_length("\xC3\xA9\xC3"), 2u);
  EXPECT_EQ(valid_prefix_length("abc"), 3u);
}

TEST(Utf8, DecodesScalarValues) {
  EXPECT_EQ(decode_scalars("a\xC3\xA9\xF0\x9F\x98\x80"),
            (std::u32string{U'a', U'\u00E9', U'\U0001F600'}));
  EXPECT_EQ(decode_scalars("h\xFF"), (std::u32string{U'h', U'\uFFFD'}));
}

}  // namespace
}  // namespace tarvel::text
