#include "command/duration_text.h"

#include <array>
#include <cstdint>
#include <limits>

namespace tarvel {
namespace {

using std::chrono::nanoseconds;

constexpr std::int64_t k_largest = std::numeric_limits<std::int64_t>::max();

struct Unit {
  std::string_view suffix;
  std::int64_t nanoseconds;
};

// Largest first, as `duration_text` tries them.
constexpr std::array<Unit, 4> k_units = {{
    {"h", 3'600'000'000'000},
    {"m", 60'000'000'000},
    {"s", 1'000'000'000},
    {"ms", 1'000'000},
}};
constexpr std::int64_t k_second = 1'000'000'000;

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The value of a text in whole nanoseconds, rounded down, and whether digits finer than a
// nanosecond were left over; `too_large` when it passes the largest count there is.
struct Reading {
  std::int64_t whole = 0;
  bool inexact = false;
  bool too_large = false;
};

std::optional<Reading> read(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && is_digit(text[at])) ++at;
  const std::string_view integer = text.substr(0, at);
  std::string_view fraction;
  if (at < text.size() && text[at] == '.') {
    const std::size_t start = ++at;
    while (at < text.size() && is_digit(text[at])) ++at;
    fraction = text.substr(start, at - start);
    if (fraction.empty()) return std::nullopt;
  }
  if (integer.empty()) return std::nullopt;
  const std::string_view suffix = text.substr(at);
  std::int64_t unit = k_second;
  if (!suffix.empty()) {
    const Unit* found = nullptr;
    for (const Unit& candidate : k_units) {
      if (candidate.suffix == suffix) found = &candidate;
    }
    if (found == nullptr) return std::nullopt;
    unit = found->nanoseconds;
  }

  Reading reading;
  std::int64_t count = 0;
  for (const char digit : integer) {
    const int next = digit - '0';
    if (count > (k_largest - next) / 10) {
      reading.too_large = true;
      return reading;
    }
    count = count * 10 + next;
  }
  if (count > k_largest / unit) {
    reading.too_large = true;
    return reading;
  }
  // The fraction times the unit, from its last digit to its first: each step divides by ten
  // exactly what the digits after it left, so only a remainder that is never zero again is
  // dropped, and every step stays below ten units.
  std::int64_t part = 0;
  for (std::size_t left = fraction.size(); left > 0; --left) {
    const std::int64_t step = (fraction[left - 1] - '0') * unit + part;
    reading.inexact |= step % 10 != 0;
    part = step / 10;
  }
  if (count * unit > k_largest - part) {
    reading.too_large = true;
    return reading;
  }
  reading.whole = count * unit + part;
  return reading;
}

}  // namespace

std::optional<nanoseconds> duration_in_range(std::string_view text, nanoseconds least,
                                             nanoseconds most) {
  const std::optional<Reading> reading = read(text);
  if (!reading || reading->too_large) return std::nullopt;
  // Exactly: the value lies in [whole, whole + 1) and is whole only when nothing was left.
  if (reading->whole < least.count()) return std::nullopt;
  if (reading->whole > most.count() || (reading->whole == most.count() && reading->inexact)) {
    return std::nullopt;
  }
  return nanoseconds(reading->whole + (reading->inexact ? 1 : 0));
}

std::string duration_text(nanoseconds duration) {
  const std::int64_t count = duration.count();
  if (count == 0) return "0s";
  for (const Unit& unit : k_units) {
    if (count % unit.nanoseconds == 0) {
      return std::to_string(count / unit.nanoseconds).append(unit.suffix);
    }
  }
  std::string fraction = std::to_string(count % k_second);
  fraction.insert(0, 9 - fraction.size(), '0');
  while (fraction.back() == '0') fraction.pop_back();
  return std::to_string(count / k_second).append(".").append(fraction).append("s");
}

std::string duration_reason(nanoseconds least, nanoseconds most) {
  std::string reason = "expected a duration from ";
  reason.append(duration_text(least)).append(" to ").append(duration_text(most));
  reason.append(": a number of seconds (1.5) or one with ms, s, m or h (250ms, 2s, 1m)");
  return reason;
}

}  // namespace tarvel
