// Internals of the suggestion choice, open to its fuzz target so that the shortcut
// `similar_flag` takes can be checked against the plain computation. The program itself
// includes only similarity.h.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cli/similarity.h"

namespace tarvel::cli::detail {

// The bound itself, `largest_jaro_similarity`, is declared in similarity.h.

// `similar_flag` measuring every candidate, without skipping those too short or too long to
// qualify. It must always choose what `similar_flag` chooses.
[[nodiscard]] std::optional<std::string> similar_flag_measuring_every_candidate(
    std::string_view name, std::span<const std::string> candidates);

}  // namespace tarvel::cli::detail
