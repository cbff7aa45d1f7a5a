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

#include "text/utf8.h"

namespace tarvel::cli {

// The Jaro similarity of `a` and `b`, from 0.0 (nothing in common) to 1.0 (equal; also for
// two empty texts).
[[nodiscard]] double jaro_similarity(std::string_view a, std::string_view b);

// Exactly 0.7 must not qualify; the comparison is strict.
inline constexpr double k_suggestion_threshold = 0.7;

namespace detail {

// `jaro_similarity` for texts whose lengths in scalar values the caller has counted already.
[[nodiscard]] double jaro_similarity_of_lengths(std::string_view a, text::TextLength a_length,
                                                std::string_view b, text::TextLength b_length);

// The largest value `jaro_similarity` can return for two texts of these lengths in scalar
// values, computed in the same double operations as the similarity itself: never below the
// similarity of any two such texts.
[[nodiscard]] double largest_jaro_similarity(std::size_t la, std::size_t lb) noexcept;

// Skipping early never changes the choice. With m <= m_max = min(la, lb) and T >= 0, each
// term of the formula is at most its value at m_max and T = 0 (m/la <= m_max/la,
// m/lb <= m_max/lb, (m - T)/m <= 1 = m_max/m_max). The counts convert to doubles exactly, the
// formula has no product that could be fused differently, and IEEE division and addition
// round monotonically, so the computed similarity never exceeds the computed bound. A
// candidate whose bound does not exceed the threshold could not be kept anyway; skipping it
// saves measuring a name that may be as long as one argument can be.
template <class List, class NameOf>
[[nodiscard]] std::optional<std::size_t> choose_most_similar(std::string_view name,
                                                             const List& list, NameOf name_of,
                                                             bool stop_early) {
  const text::TextLength name_length =
      stop_early ? text::measure(name) : text::TextLength{0, false};
  std::optional<std::size_t> best;
  double best_similarity = 0.0;
  for (std::size_t index = 0; index < list.size(); ++index) {
    const std::string_view candidate = name_of(list[index]);
    double similarity = 0.0;
    if (stop_early) {
      const text::TextLength candidate_length = text::measure(candidate);
      if (!(largest_jaro_similarity(name_length.scalars, candidate_length.scalars) >
            k_suggestion_threshold)) {
        continue;
      }
      similarity = jaro_similarity_of_lengths(name, name_length, candidate, candidate_length);
    } else {
      similarity = jaro_similarity(name, candidate);
    }
    if (!(similarity > k_suggestion_threshold)) continue;
    // `>=`: a later candidate wins a tie.
    if (!best || similarity >= best_similarity) {
      best = index;
      best_similarity = similarity;
    }
  }
  return best;
}

}  // namespace detail

// The position in `list` of the candidate most similar to `name`, if any is similar enough
// (above 0.7); among candidates of equal similarity the latest wins. `name_of` gives the
// name of an element of `list`, so any table of named rows can be searched in place.
template <class List, class NameOf>
[[nodiscard]] std::optional<std::size_t> most_similar(std::string_view name, const List& list,
                                                      NameOf name_of) {
  return detail::choose_most_similar(name, list, name_of, /*stop_early=*/true);
}

// `most_similar` over a list of names, giving the name itself.
[[nodiscard]] std::optional<std::string> similar_flag(std::string_view name,
                                                      std::span<const std::string> candidates);

}  // namespace tarvel::cli
