/*
 * Holds strip_terminal_controls to exact results and to general promises, both over one table of
 * rows. The first test compares the output of a row's input with the text written beside it, which
 * fixes where a control sequence ends and which byte counts as text again. The second asks only
 * for valid UTF-8 without unwanted controls that a second pass leaves alone, first of the same
 * inputs and then of all short strings over a small alphabet. A new row in the table therefore
 * runs through both tests.
 */
#include "cli/terminal_controls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/expected_texts.h"
#include "text/utf8.h"

namespace tarvel::cli {
namespace {

using testing::R;

// The texts are std::string rather than C strings because an input may hold a NUL byte. The name
// is there to identify the row when it fails.
struct FilterRow {
  const char* name;
  std::string input;
  std::string expected;
};

// The table is built once, on the first call, and both tests read it by reference.
const std::vector<FilterRow>& filter_rows() {
  // A literal is split where the character after a hex escape is itself a hex digit: \x7Fb in one
  // piece would be read as a single escape. The row with \x00 states its length, 8, because a
  // string made from the pointer alone would end at the NUL. To trace one row, C2 7F C2 A0 is a
  // lead byte without its continuation, then DEL, which is dropped, then a whole U+00A0, which is
  // kept.
  static const std::vector<FilterRow> rows = {
      // Ground state.
      {"printable ASCII", " ~az09", " ~az09"},
      {"non-ASCII kept whole", "caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"white-space controls kept", "a\tb\nc\fd\re", "a\tb\nc\fd\re"},
      {"other C0 removed", std::string("a\x00\x01\x07\x08\x0B\x0E\x1F", 8) + "b", "ab"},
      {"DEL removed",
       "a\x7F"
       "b",
       "ab"},
      {"CAN and SUB removed",
       "a\x18\x1A"
       "b",
       "ab"},
      // ESC sequences.
      {"ESC final",
       "\x1B"
       "7x",
       "x"},
      {"ESC backslash", "\x1B\\x", "x"},
      {"ESC intermediate final", "\x1B(Bx", "x"},
      {"ESC two intermediates", "\x1B# 8x", "x"},
      {"ESC final after intermediate may be an introducer letter", "\x1B([x", "x"},
      {"unfinished ESC", "x\x1B", "x"},
      {"unfinished ESC intermediate", "x\x1B(", "x"},
      {"tab abandons ESC", "\x1B\tA", "\tA"},
      {"line feed abandons ESC intermediate", "\x1B(\nB", "\nB"},
      {"BEL inside ESC dropped, sequence goes on",
       "\x1B\x07"
       "7x",
       "x"},
      // CSI sequences.
      {"colour", "\x1B[31mred\x1B[0m", "red"},
      {"parameters and intermediates", "\x1B[?25;1 qx", "x"},
      {"private and ignored bytes", "\x1B[1:2<3mx", "x"},
      {"unfinished CSI", "x\x1B[", "x"},
      {"unfinished CSI with parameters", "x\x1B[12;", "x"},
      {"carriage return abandons CSI", "\x1B[31\rm", "\rm"},
      {"form feed abandons CSI", "\x1B[\fx", "\fx"},
      {"BEL inside CSI dropped, sequence goes on",
       "\x1B[3\x07"
       "1mz",
       "z"},
      {"DEL inside CSI dropped", "\x1B[3\x7Fmz", "z"},
      {"CAN aborts CSI", "\x1B[31\x18m", "m"},
      {"SUB aborts CSI", "\x1B[31\x1Am", "m"},
      {"ESC inside CSI starts anew", "\x1B[3\x1B[4mz", "z"},
      {"ESC inside ESC starts anew",
       "\x1B\x1B"
       "Ax",
       "x"},
      // Strings.
      {"OSC ended by BEL",
       "\x1B]0;title\x07"
       "after",
       "after"},
      {"OSC ended by ST", "\x1B]0;title\x1B\\after", "after"},
      {"OSC hyperlink", "\x1B]8;;http://x\x1B\\link\x1B]8;;\x1B\\", "link"},
      {"white space inside OSC removed", "\x1B]0;a\tb\nc\x07z", "z"},
      {"OSC unfinished", "x\x1B]0;title", "x"},
      {"CAN aborts OSC", "\x1B]0;t\x18x", "x"},
      {"DCS ended by ST", "\x1BPq#0;2\x1B\\z", "z"},
      {"BEL does not end DCS",
       "\x1BP"
       "a\x07"
       "b\x1B\\c",
       "c"},
      {"white space inside DCS removed", "\x1BP\n\r\x1B\\z", "z"},
      {"SUB aborts DCS",
       "\x1BP"
       "ab\x1A"
       "c",
       "c"},
      {"SOS", "\x1BXhidden\x07still\x1B\\z", "z"},
      {"PM", "\x1B^hidden\x1B\\z", "z"},
      {"APC", "\x1B_hidden\nmore\x1B\\z", "z"},
      {"APC unfinished", "x\x1B_hidden", "x"},
      {"ESC inside string other than ST",
       "\x1B]0;t\x1B"
       "7x",
       "x"},
      // C1 controls, which arrive as characters.
      {"CSI character removed",
       "a\xC2\x9B"
       "31mb",
       "a31mb"},
      {"C1 bounds removed",
       "a\xC2\x80\xC2\x9F"
       "b",
       "ab"},
      {"neighbours of C1 kept", "\xC2\x7F\xC2\xA0", R + "\xC2\xA0"},
      {"C1 abandons CSI and is dropped", "\x1B[3\xC2\x9Bz", "z"},
      {"C1 inside OSC is payload",
       "\x1B]0;\xC2\x9C"
       "t\x07z",
       "z"},
      // Non-ASCII inside sequences.
      {"non-ASCII abandons CSI",
       "\x1B[3\xC3\xA9"
       "1m",
       "\xC3\xA9"
       "1m"},
      {"non-ASCII abandons ESC", "x\x1B\xC3\xA9", "x\xC3\xA9"},
      {"non-ASCII inside OSC is payload", "\x1B]0;caf\xC3\xA9\x07z", "z"},
      {"non-ASCII inside DCS is payload", "\x1BP\xE2\x82\xAC\x1B\\z", "z"},
      // Ill-formed UTF-8.
      {"invalid byte shown",
       "a\xFF"
       "b",
       "a" + R + "b"},
      {"raw C1 byte is not a control",
       "\x9B"
       "31m",
       R + "31m"},
      {"truncated sequence shown once", "a\xE2\x82", "a" + R},
      {"invalid byte abandons CSI",
       "\x1B[\xFF"
       "1m",
       R + "1m"},
      {"invalid byte inside OSC is payload", "\x1B]\xFF\x07z", "z"},
  };
  return rows;
}

TEST(CliTerminalControls, RemovesControlContent) {
  for (const FilterRow& row : filter_rows()) {
    // A failed EXPECT_EQ does not end the test, so one run reports all rows that differ.
    EXPECT_EQ(strip_terminal_controls(row.input), row.expected) << row.name;
  }
}

// What the filter promises for any input: valid UTF-8 made only of printable characters and
// the four white-space controls, which a second pass leaves alone.
::testing::AssertionResult plain_and_stable(const std::string& input) {
  const std::string out = strip_terminal_controls(input);
  // Validity comes first, so the loop below decodes well-formed text only.
  if (!text::is_valid_utf8(out)) return ::testing::AssertionFailure() << "invalid UTF-8";
  for (const char32_t scalar : text::decode_scalars(out)) {
    const bool white_space =
        scalar == U'\t' || scalar == U'\n' || scalar == U'\f' || scalar == U'\r';
    // The ranges are C0 below 0x20, then DEL and C1 from 0x7F to 0x9F, so U+00A0 is the first
    // scalar past them that may stay. Vertical tab, 0x0B, is not among the four exceptions and
    // counts as a control.
    const bool control = scalar < 0x20 || (scalar >= 0x7F && scalar <= 0x9F);
    if (control && !white_space) {
      return ::testing::AssertionFailure()
             << "control U+" << std::hex << static_cast<unsigned>(scalar) << " kept";
    }
  }
  // Removing a sequence brings together text that stood on either side of it; this catches a
  // result that the filter would then read differently.
  if (strip_terminal_controls(out) != out) return ::testing::AssertionFailure() << "not stable";
  return ::testing::AssertionSuccess();
}

std::string hex_bytes(const std::string& bytes) {
  static constexpr char k_digits[] = "0123456789ABCDEF";
  std::string out;
  for (const char byte : bytes) {
    // Plain char may be signed, and a byte such as 0x9B would then be negative and index outside
    // the digits. As an unsigned value it gives 9 and 0xB, printed as "9B ".
    const auto value = static_cast<unsigned char>(byte);
    out += k_digits[value >> 4];
    out += k_digits[value & 0xF];
    out += ' ';
  }
  return out;
}

TEST(CliTerminalControls, OutputIsPlainValidAndStable) {
  // The rows go first because many are longer than the four bytes the sweep below reaches.
  for (const FilterRow& row : filter_rows()) EXPECT_TRUE(plain_and_stable(row.input)) << row.name;

  // Every string of up to four bytes from an alphabet of introducers, terminators, controls,
  // UTF-8 pieces and plain text; the first failure stops the sweep.
  const std::string alphabet(
      "\x1B[]P_\\(7\x07\x18\n\x7F\xC2\x9B\xFF\xE2\x82"
      "a");
  std::string input;
  bool failed = false;
  // The lambda receives itself as an argument because it has no name inside its own body. All
  // depths share the one input string: a byte is pushed before going deeper and popped afterwards.
  // With 18 bytes in the alphabet this checks 1 + 18 + 324 + 5832 + 104976 = 111151 strings.
  const auto sweep = [&](const auto& self, std::size_t depth) -> void {
    const ::testing::AssertionResult result = plain_and_stable(input);
    if (!result) {
      ADD_FAILURE() << result.message() << " for bytes " << hex_bytes(input);
      failed = true;
    }
    // This stands after the check, so strings of exactly four bytes are still tested, and so are
    // the empty string and each shorter prefix.
    if (failed || depth == 4) return;
    for (const char byte : alphabet) {
      input.push_back(byte);
      self(self, depth + 1);
      // Leaves input unpopped, which does no harm: the failure has already been reported, and the
      // callers return as well without reading it.
      if (failed) return;
      input.pop_back();
    }
  };
  sweep(sweep, 0);
}

}  // namespace
}  // namespace tarvel::cli
