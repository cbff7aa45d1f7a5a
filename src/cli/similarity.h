// The choice of the built-in flag a mistyped long flag most likely meant.
//
// Both functions are pure and compare Unicode scalar values, never bytes, so a name in any
// script is measured by its characters. Ill-formed UTF-8 counts one U+FFFD per maximal
// ill-formed subpart.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarvel::cli {

// The Jaro similarity of `a` and `b`, from 0.0 (nothing in common) to 1.0 (equal; also for
// two empty texts).
[[nodiscard]] double jaro_similarity(std::string_view a, std::string_view b);

// The candidate most similar to `name`, if any is similar enough (above 0.7). Among
// candidates of equal similarity the one latest in `candidates` wins.
[[nodiscard]] std::optional<std::string> similar_flag(std::string_view name,
                                                      std::span<const std::string> candidates);

}  // namespace tarvel::cli
