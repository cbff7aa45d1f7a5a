// Internals of the suggestion choice, open to its fuzz target so that the shortcut
// `similar_flag` takes can be checked against the plain computation. The program itself
// includes only similarity.h.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarvel::cli::detail {

// The largest value `jaro_similarity` can return for two texts of these lengths in scalar
// values, computed in the same double operations as the similarity itself: never below the
// similarity of any two such texts.
[[nodiscard]] double largest_jaro_similarity(std::size_t la, std::size_t lb) noexcept;

// `similar_flag` measuring every candidate, without skipping those too short or too long to
// qualify. It must always choose what `similar_flag` chooses.
[[nodiscard]] std::optional<std::string> similar_flag_measuring_every_candidate(
    std::string_view name, std::span<const std::string> candidates);

}  // namespace tarvel::cli::detail
