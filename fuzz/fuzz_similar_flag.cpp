// Fuzzes the shortcut of the suggestion choice: the input split on NUL bytes, the first piece
// the typed name and the rest the candidates.
//
// `similar_flag` skips a candidate when even the largest similarity that the two lengths
// allow does not exceed 0.7. On every input the choice must be the one made by measuring every
// candidate, and no similarity may exceed the bound for its lengths. Only these cheap checks
// run here, so that names of thousands of characters, where the skip matters, are fuzzed at
// speed; fuzz_similarity checks the similarity itself against its definition.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "checks.h"
#include "cli/similarity.h"
#include "cli/similarity_detail.h"
#include "text/utf8.h"

namespace {

using tarvel::fuzz::check;
using tarvel::fuzz::fail;

// Bounds each run: a few candidates show every ordering effect.
constexpr std::size_t k_most_candidates = 8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [name, candidates] =
      tarvel::fuzz::split_name_and_candidates(tarvel::fuzz::as_text(data, size), k_most_candidates);

  const std::size_t name_length = tarvel::text::decode_scalars(name).size();
  for (const std::string& candidate : candidates) {
    const double largest = tarvel::cli::detail::largest_jaro_similarity(
        name_length, tarvel::text::decode_scalars(candidate).size());
    check(tarvel::cli::jaro_similarity(name, candidate) <= largest,
          "similarity above the largest value for its lengths",
          std::string(name) + '|' + candidate);
  }

  const std::span<const std::string> all(candidates);
  const std::optional<std::string> chosen = tarvel::cli::similar_flag(name, all);
  const std::optional<std::string> measured =
      tarvel::cli::detail::similar_flag_measuring_every_candidate(name, all);
  if (chosen != measured) fail("skipping candidates early changes the suggestion", name);
  return 0;
}
