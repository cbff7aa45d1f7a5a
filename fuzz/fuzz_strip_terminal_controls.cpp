// Fuzzes the terminal control filter over arbitrary bytes.
//
// The output must be valid UTF-8 free of every control character but tab, LF, FF and CR;
// a second pass must leave it alone; it may only drop characters of the (lossily decoded)
// input, never add or reorder any; and text that holds no control character at all must
// come through unchanged.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "checks.h"
#include "cli/terminal_controls.h"
#include "text/utf8.h"

namespace {

using tarvel::fuzz::check;

bool is_subsequence(std::u32string_view part, std::u32string_view whole) {
  std::size_t next = 0;
  for (const char32_t c : whole) {
    if (next < part.size() && part[next] == c) ++next;
  }
  return next == part.size();
}

bool holds_no_control(std::u32string_view scalars) {
  for (const char32_t c : scalars) {
    if (c == 0x1B || c == 0x18 || c == 0x1A || tarvel::fuzz::is_forbidden_control(c)) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = tarvel::fuzz::as_text(data, size);
  const std::string output = tarvel::cli::strip_terminal_controls(input);

  tarvel::fuzz::check_plain(output, "filtered text");
  check(tarvel::cli::strip_terminal_controls(output) == output, "a second pass changes the text",
        input);

  const std::u32string kept = *tarvel::fuzz::decode_strict(output);
  const std::u32string given = tarvel::text::decode_scalars(input);
  check(is_subsequence(kept, given), "the filter added or reordered characters", input);

  const std::optional<std::u32string> strict = tarvel::fuzz::decode_strict(input);
  if (strict && holds_no_control(*strict)) {
    check(output == input, "text without control characters comes through unchanged", input);
  }
  return 0;
}
