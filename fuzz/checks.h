// What the fuzz targets share: the split of an input into texts, and property checks that
// stop the run with a message and a trap when a property breaks, in every build type, so
// that libFuzzer records the input as a crash.
//
// The UTF-8 decoder here is deliberately separate from the program's own: a fault in that
// one must not be able to hide itself by judging its own output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The pieces between NUL bytes, which no argument or C string can hold. The empty input
// gives no piece at all, so an empty argument vector is reachable too.
inline std::vector<std::string_view> split_on_nul(std::string_view input) {
  std::vector<std::string_view> pieces;
  if (input.empty()) return pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = input.find('\0', start);
    if (end == std::string_view::npos) {
      pieces.push_back(input.substr(start));
      return pieces;
    }
    pieces.push_back(input.substr(start, end - start));
    start = end + 1;
  }
}

// A typed name and the candidates for it: the first piece between NUL bytes, then at most
// `most` of the others.
struct NameAndCandidates {
  std::string_view name;
  std::vector<std::string> candidates;
};

inline NameAndCandidates split_name_and_candidates(std::string_view input, std::size_t most) {
  const std::vector<std::string_view> pieces = split_on_nul(input);
  NameAndCandidates split{pieces.empty() ? std::string_view() : pieces.front(), {}};
  for (std::size_t i = 1; i < pieces.size() && split.candidates.size() < most; ++i) {
    split.candidates.emplace_back(pieces[i]);
  }
  return split;
}

inline void write_escaped(std::string_view text) {
  static constexpr char k_digits[] = "0123456789abcdef";
  for (const char byte : text) {
    const auto value = static_cast<unsigned char>(byte);
    if (value >= 0x20 && value < 0x7F && value != '\\') {
      std::fputc(value, stderr);
    } else {
      const char escape[] = {'\\', 'x', k_digits[value >> 4], k_digits[value & 0xF]};
      std::fwrite(escape, 1, sizeof escape, stderr);
    }
  }
}

// `subject` is the text the property was checked on, shown with every byte that is not
// printable ASCII escaped.
[[noreturn]] inline void fail(std::string_view property, std::string_view subject) {
  std::fputs("property broken: ", stderr);
  write_escaped(property);
  std::fputs("\n  on: \"", stderr);
  write_escaped(subject);
  std::fputs("\"\n", stderr);
  std::fflush(stderr);
  __builtin_trap();
}

inline void check(bool holds, std::string_view property, std::string_view subject = {}) {
  if (!holds) fail(property, subject);
}

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF); nothing when the
// bytes are not well-formed.
inline std::optional<std::u32string> decode_strict(std::string_view bytes) {
  std::u32string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t length = 0;
    char32_t value = 0;
    char32_t smallest = 0;
    if (lead < 0x80) {
      length = 1;
      value = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      value = lead & 0x1Fu;
      smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      value = lead & 0x0Fu;
      smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      value = lead & 0x07u;
      smallest = 0x10000;
    } else {
      return std::nullopt;
    }
    if (bytes.size() - i < length) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      value = (value << 6) | (next & 0x3Fu);
    }
    if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
      return std::nullopt;
    }
    out.push_back(value);
    i += length;
  }
  return out;
}

inline bool is_white_space_control(char32_t c) {
  return c == U'\t' || c == U'\n' || c == U'\f' || c == U'\r';
}

// A character that a printed text must never hold: a C0 control other than the four
// white-space controls (ESC among them), DEL, or a C1 control.
inline bool is_forbidden_control(char32_t c) {
  if (is_white_space_control(c)) return false;
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// Valid UTF-8 without a forbidden control: what every printed text must be.
inline void check_plain(std::string_view text, std::string_view what) {
  const std::optional<std::u32string> scalars = decode_strict(text);
  if (!scalars) fail(std::string(what) + " is not valid UTF-8", text);
  for (const char32_t c : *scalars) {
    if (is_forbidden_control(c)) fail(std::string(what) + " holds a control character", text);
  }
}

}  // namespace tarvel::fuzz
