/*
 * Checks the escaped form against a table of inputs, then checks that pairs of different inputs
 * stay different once escaped.
 */
#include "text/escaped.h"

#include <gtest/gtest.h>

#include <string>

#include "cli/terminal_controls.h"
#include "text/utf8.h"

namespace tarvel::text {
namespace {

TEST(EscapeControls, ShowsEveryControlAndIllFormedByteAndNothingElseChanges) {
  // Some literals are split because a hex escape takes every hex digit after it: the D of "DIR"
  // would otherwise join \x07. The row with a NUL gives its length, 4, since a view built from a
  // plain literal would stop at the NUL.
  const struct {
    std::string_view name;
    std::string_view bytes;
    std::string_view shown;
  } rows[] = {
      {"plain path", "/tmp/a b/c.txt", "/tmp/a b/c.txt"},
      {"non-ASCII kept", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"title sequence",
       "\x1b]0;x\x07"
       "DIR",
       "\\x1b]0;x\\x07DIR"},
      {"colour", "\x1b[31mred", "\\x1b[31mred"},
      {"line break and tab", "a\nb\tc\r", "a\\x0ab\\x09c\\x0d"},
      {"nul and delete", std::string_view("a\0b\x7f", 4), "a\\x00b\\x7f"},
      {"C1 control",
       "a\xC2\x9B"
       "b",
       "a\\u{9b}b"},
      {"ill-formed bytes",
       "a\xFF\xC3"
       "b",
       "a\\xff\\xc3b"},
      {"backslash doubled", "a\\x1b", "a\\\\x1b"},
      {"empty", "", ""},
  };
  // Besides the exact text, each result must be valid UTF-8 and pass through the stripper
  // unchanged.
  for (const auto& row : rows) {
    const std::string shown = escape_controls(row.bytes);
    EXPECT_EQ(shown, row.shown) << row.name;
    EXPECT_TRUE(is_valid_utf8(shown)) << row.name;
    EXPECT_EQ(cli::strip_terminal_controls(shown), shown) << row.name << ": nothing left to strip";
  }
}

// Stripping would show these two different paths the same way; escaping never does.
TEST(EscapeControls, TwoDifferentValuesNeverShowTheSame) {
  EXPECT_NE(escape_controls("\x1b]0;x\x07"
                            "DIR"),
            escape_controls("DIR"));
  // A lone ESC byte becomes the four characters \x1b, while those four characters typed as input
  // become \\x1b; doubling the backslash keeps them apart.
  EXPECT_NE(escape_controls("\x1b"), escape_controls("\\x1b"));
}

}  // namespace
}  // namespace tarvel::text
