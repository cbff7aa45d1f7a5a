#include "cli/similarity.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "text/utf8.h"

namespace tarvel::cli {
double jaro_similarity(std::string_view a, std::string_view b) {
  const std::u32string left = text::decode_scalars(a);
  const std::u32string right = text::decode_scalars(b);
  const std::size_t la = left.size();
  const std::size_t lb = right.size();
  if (la == 0 && lb == 0) return 1.0;
  if (la == 0 || lb == 0) return 0.0;

  const std::size_t half = std::max(la, lb) / 2;
  const std::size_t window = half > 0 ? half - 1 : 0;

  std::vector<bool> left_matched(la, false);
  std::vector<bool> right_matched(lb, false);
  std::size_t matches = 0;
  for (std::size_t i = 0; i < la; ++i) {
    const std::size_t first = i > window ? i - window : 0;
    const std::size_t last = std::min(lb - 1, i + window);
    for (std::size_t j = first; j <= last; ++j) {
      if (right_matched[j] || right[j] != left[i]) continue;
      left_matched[i] = true;
      right_matched[j] = true;
      ++matches;
      break;
    }
  }
  if (matches == 0) return 0.0;

  std::size_t out_of_order = 0;
  std::size_t j = 0;
  for (std::size_t i = 0; i < la; ++i) {
    if (!left_matched[i]) continue;
    while (!right_matched[j]) ++j;
    if (left[i] != right[j]) ++out_of_order;
    ++j;
  }
  const std::size_t transpositions = out_of_order / 2;

  const auto m = static_cast<double>(matches);
  // Keep this order of operations: dividing each term by 3 first rounds differently, and
  // names that sit exactly on the threshold as fractions then lose their suggestion.
  return (m / static_cast<double>(la) + m / static_cast<double>(lb) +
          (m - static_cast<double>(transpositions)) / m) /
         3.0;
}

std::optional<std::string> similar_flag(std::string_view name,
                                        std::span<const std::string> candidates) {
  const std::optional<std::size_t> best = most_similar(
      name, candidates, [](const std::string& candidate) -> std::string_view { return candidate; });
  if (!best) return std::nullopt;
  return candidates[*best];
}

}  // namespace tarvel::cli
