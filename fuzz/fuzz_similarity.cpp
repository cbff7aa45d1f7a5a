// Fuzzes the Jaro similarity and the suggestion choice over arbitrary texts: the input
// split on NUL bytes, the first piece the typed name and the rest the candidates.
//
// The similarity must lie in [0, 1], be 1 for equal texts and 0 when exactly one is empty,
// be symmetric, and equal a plain rendering of its definition to the last bit. The
// suggestion must be a candidate above 0.7, the most similar one, the latest among equals,
// and nothing only when no candidate is above 0.7.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "checks.h"
#include "cli/similarity.h"
#include "text/utf8.h"

namespace {

using tarvel::fuzz::check;
using tarvel::fuzz::fail;

// Bounds each run: Jaro is quadratic, and a few candidates show every ordering effect.
constexpr std::size_t k_most_candidates = 8;

// The definition step by step, kept apart from the program's code on purpose.
double reference_jaro(std::string_view a, std::string_view b) {
  const std::u32string x = tarvel::text::decode_scalars(a);
  const std::u32string y = tarvel::text::decode_scalars(b);
  if (x.empty() && y.empty()) return 1.0;
  if (x.empty() || y.empty()) return 0.0;
  const long la = static_cast<long>(x.size());
  const long lb = static_cast<long>(y.size());
  const long window = std::max(0L, std::max(la, lb) / 2 - 1);
  std::vector<char> x_matched(x.size(), 0);
  std::vector<char> y_matched(y.size(), 0);
  long m = 0;
  for (long i = 0; i < la; ++i) {
    for (long j = std::max(0L, i - window); j <= std::min(lb - 1, i + window); ++j) {
      const auto ju = static_cast<std::size_t>(j);
      if (y_matched[ju] == 0 && y[ju] == x[static_cast<std::size_t>(i)]) {
        x_matched[static_cast<std::size_t>(i)] = 1;
        y_matched[ju] = 1;
        ++m;
        break;
      }
    }
  }
  if (m == 0) return 0.0;
  std::u32string x_order;
  std::u32string y_order;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (x_matched[i] != 0) x_order.push_back(x[i]);
  }
  for (std::size_t j = 0; j < y.size(); ++j) {
    if (y_matched[j] != 0) y_order.push_back(y[j]);
  }
  long t = 0;
  for (std::size_t k = 0; k < x_order.size(); ++k) {
    if (x_order[k] != y_order[k]) ++t;
  }
  const double md = static_cast<double>(m);
  const long half_of_the_mismatches = t / 2;  // rounded down, as the definition says
  const double transpositions = static_cast<double>(half_of_the_mismatches);
  return (md / static_cast<double>(la) + md / static_cast<double>(lb) +
          (md - transpositions) / md) /
         3.0;
}

void check_similarity(std::string_view a, std::string_view b) {
  const double s = tarvel::cli::jaro_similarity(a, b);
  const std::string pair = std::string(a) + '|' + std::string(b);
  check(s >= 0.0 && s <= 1.0, "similarity outside [0, 1]", pair);
  check(s == reference_jaro(a, b), "similarity differs from its definition", pair);
  // The matching is greedy but canonical: for each character, the k-th match in either text
  // is its earliest possible one, from whichever side the scan starts, so both directions
  // find the same matches, the same transpositions, and (addition commutes) the same double.
  check(s == tarvel::cli::jaro_similarity(b, a), "similarity is not symmetric", pair);
  if (a.empty() != b.empty()) check(s == 0.0, "similarity with one empty text is not 0", pair);
  if (a == b) check(s == 1.0, "similarity of equal texts is not 1", pair);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [name, candidates] =
      tarvel::fuzz::split_name_and_candidates(tarvel::fuzz::as_text(data, size), k_most_candidates);

  check_similarity(name, name);
  for (const std::string& candidate : candidates) check_similarity(name, candidate);

  // What the choice must be: the last candidate of the highest similarity above 0.7.
  std::optional<std::string> expected;
  double best = 0.0;
  for (const std::string& candidate : candidates) {
    const double s = tarvel::cli::jaro_similarity(name, candidate);
    if (s > 0.7 && (!expected || s >= best)) {
      expected = candidate;
      best = s;
    }
  }
  const std::optional<std::string> chosen =
      tarvel::cli::similar_flag(name, std::span<const std::string>(candidates));
  if (chosen) {
    check(std::find(candidates.begin(), candidates.end(), *chosen) != candidates.end(),
          "suggestion is not a candidate", *chosen);
    check(tarvel::cli::jaro_similarity(name, *chosen) > 0.7, "suggestion not above 0.7", *chosen);
  }
  if (chosen != expected) {
    fail("suggestion is not the latest most similar candidate above 0.7", name);
  }
  return 0;
}
