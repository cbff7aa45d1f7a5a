/*
 * Checks that durations are written in the expected form, that each text reads back as the same
 * count, and that the message for a range keeps its exact wording.
 */
#include "command/duration_text.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tarvel {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

// Each bound a diagnostic names is shown in the grammar it asks for, and reads back as itself.
TEST(DurationText, ShowsADurationInTheLargestUnitThatHoldsItWhole) {
  struct Row {
    nanoseconds duration;
    const char* text;
  };
  // 1500us + 1ns is 1500001 ns, which no unit divides, so it is shown in seconds with the
  // remainder padded to nine digits, 001500001.
  const Row rows[] = {
      {0ns, "0s"},
      {250ms, "250ms"},
      {1500ms, "1500ms"},
      {1s, "1s"},
      {90s, "90s"},
      {2min, "2m"},
      {1h, "1h"},
      {25h, "25h"},
      {1ns, "0.000000001s"},
      {1s + 1ns, "1.000000001s"},
      {1500us + 1ns, "0.001500001s"},
      {nanoseconds::max(), "9223372036.854775807s"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(duration_text(row.duration), row.text) << row.text;
    // The largest count is 9223372036 whole seconds and 854775807 ns, which just fits when read
    // back.
    EXPECT_EQ(duration_in_range(row.text, 0ns, nanoseconds::max()), row.duration) << row.text;
  }
}

TEST(DurationText, TheReasonNamesTheRangeAndTheForms) {
  EXPECT_EQ(duration_reason(0ns, 1h),
            "expected a duration from 0s to 1h: a number of seconds (1.5) or one with ms, s, m "
            "or h (250ms, 2s, 1m)");
  EXPECT_EQ(duration_reason(1ms, 90s),
            "expected a duration from 1ms to 90s: a number of seconds (1.5) or one with ms, s, m "
            "or h (250ms, 2s, 1m)");
}

}  // namespace
}  // namespace tarvel
