// Durations as a command line writes them, read exactly and shown back.
//
// The grammar, whole: one or more decimal digits, optionally a point and one or more
// digits, then optionally a unit, `ms`, `s`, `m` or `h`, with no unit meaning seconds:
// "1.5", "250ms", "2s", "0.5m", "1h", "007". Nothing else is a duration: no sign, no white
// space, no exponent, no leading or trailing point (".5", "1."), no upper-case unit, no
// other unit ("us", "min") and no sum of units ("1m30s").
//
// The value is exact: digits are read as integers, never through floating point, and it is
// compared with the bounds as written, so "3600.0000000001" is above 1h. An accepted value
// with digits finer than a nanosecond is rounded up to the next one, so a wait never ends
// before the time given, and a value that is not zero never becomes zero. However large
// the text, reading it cannot overflow: a value past the bounds is simply outside them.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tarvel {

// The duration the text gives, when it is one from `least` to `most` (both at least zero).
[[nodiscard]] std::optional<std::chrono::nanoseconds> duration_in_range(
    std::string_view text, std::chrono::nanoseconds least, std::chrono::nanoseconds most);

// A duration (not negative) in the grammar above: in the largest unit that holds it whole
// ("0s", "250ms", "90s", "2m", "1h"), else in seconds with the digits it needs
// ("0.000000001s").
[[nodiscard]] std::string duration_text(std::chrono::nanoseconds duration);

// Why a text is not a duration of that range, as a diagnostic gives it: "expected a
// duration from 0s to 1h: a number of seconds (1.5) or one with ms, s, m or h (250ms, 2s,
// 1m)".
[[nodiscard]] std::string duration_reason(std::chrono::nanoseconds least,
                                          std::chrono::nanoseconds most);

}  // namespace tarvel
