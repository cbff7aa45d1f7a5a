// The choice of the name (a flag's, a command's) that a mistyped one most likely meant.
//
// Both functions are pure and compare Unicode scalar values, never bytes, so a name in any
// script is measured by its characters. Ill-formed UTF-8 counts one U+FFFD per maximal
// ill-formed subpart.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarvel::cli {

// The Jaro similarity of `a` and `b`, from 0.0 (nothing in common) to 1.0 (equal; also for
// two empty texts).
[[nodiscard]] double jaro_similarity(std::string_view a, std::string_view b);

// Exactly 0.7 must not qualify; the comparison is strict.
inline constexpr double k_suggestion_threshold = 0.7;

// The position in `list` of the candidate most similar to `name`, if any is similar enough
// (above 0.7); among candidates of equal similarity the latest wins. `name_of` gives the
// name of an element of `list`, so any table of named rows can be searched in place.
template <class List, class NameOf>
[[nodiscard]] std::optional<std::size_t> most_similar(std::string_view name, const List& list,
                                                      NameOf name_of) {
  std::optional<std::size_t> best;
  double best_similarity = 0.0;
  for (std::size_t index = 0; index < list.size(); ++index) {
    const double similarity = jaro_similarity(name, name_of(list[index]));
    if (!(similarity > k_suggestion_threshold)) continue;
    // `>=`: a later candidate wins a tie.
    if (!best || similarity >= best_similarity) {
      best = index;
      best_similarity = similarity;
    }
  }
  return best;
}

// `most_similar` over a list of names, giving the name itself.
[[nodiscard]] std::optional<std::string> similar_flag(std::string_view name,
                                                      std::span<const std::string> candidates);

}  // namespace tarvel::cli
