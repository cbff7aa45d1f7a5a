// UTF-8 validation and lossy conversion shared by every text the program prints.
//
// The program never prints bytes it has not validated: argument bytes and C library
// messages pass through here first. Ill-formed input is replaced, never rejected, using
// the Unicode conversion practice of one U+FFFD per maximal subpart of an ill-formed
// sequence. Nothing here allocates except `to_valid_utf8` and `decode_scalars`.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvel::text {

inline constexpr std::string_view k_replacement_character = "\xEF\xBF\xBD";

// One step of decoding: either a well-formed scalar value or an ill-formed subpart.
struct Utf8Step {
  std::size_t length;  // bytes consumed, at least 1 for non-empty input
  bool valid;
  char32_t scalar;  // the decoded value when valid, U+FFFD otherwise
};

// Decodes the sequence that starts at `bytes[0]`; `bytes` must not be empty.
[[nodiscard]] Utf8Step decode_step(std::string_view bytes) noexcept;

// Length in bytes of the longest well-formed prefix.
[[nodiscard]] std::size_t valid_prefix_length(std::string_view bytes) noexcept;

[[nodiscard]] inline bool is_valid_utf8(std::string_view bytes) noexcept {
  return valid_prefix_length(bytes) == bytes.size();
}

// The number of scalar values, an ill-formed subpart counting as one (its U+FFFD), and
// whether the text is ASCII throughout, so that each byte is one of them.
struct TextLength {
  std::size_t scalars;
  bool ascii;
};
[[nodiscard]] TextLength measure(std::string_view bytes) noexcept;
[[nodiscard]] inline std::size_t scalar_count(std::string_view bytes) noexcept {
  return measure(bytes).scalars;
}

// The bytes with every maximal ill-formed subpart replaced by U+FFFD.
[[nodiscard]] std::string to_valid_utf8(std::string_view bytes);

// The scalar values of the text; ill-formed subparts become U+FFFD.
[[nodiscard]] std::u32string decode_scalars(std::string_view bytes);

}  // namespace tarvel::text
