#include "text/utf8.h"

#include <cstdint>
#include <cstring>

namespace tarvel::text {
namespace {

constexpr bool in_range(unsigned char byte, unsigned char low, unsigned char high) {
  return byte >= low && byte <= high;
}

}  // namespace

Utf8Step decode_step(std::string_view bytes) noexcept {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  if (lead < 0x80) return {1, true, lead};

  std::size_t needed = 0;
  // The second byte's range is narrower after some leads: it is what rules out overlong
  // forms, surrogates and values above U+10FFFF, so those subparts end after the lead.
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
  char32_t value = 0;
  if (in_range(lead, 0xC2, 0xDF)) {
    needed = 1;
    value = lead & 0x1Fu;
  } else if (in_range(lead, 0xE0, 0xEF)) {
    needed = 2;
    value = lead & 0x0Fu;
    if (lead == 0xE0) second_low = 0xA0;
    if (lead == 0xED) second_high = 0x9F;
  } else if (in_range(lead, 0xF0, 0xF4)) {
    needed = 3;
    value = lead & 0x07u;
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;
  } else {
    return {1, false, U'\uFFFD'};
  }

  std::size_t length = 1;
  for (std::size_t k = 0; k < needed; ++k) {
    if (length >= bytes.size()) return {length, false, U'\uFFFD'};
    const auto byte = static_cast<unsigned char>(bytes[length]);
    const unsigned char low = k == 0 ? second_low : 0x80;
    const unsigned char high = k == 0 ? second_high : 0xBF;
    if (!in_range(byte, low, high)) return {length, false, U'\uFFFD'};
    value = (value << 6) | (byte & 0x3Fu);
    ++length;
  }
  return {length, true, value};
}

std::size_t valid_prefix_length(std::string_view bytes) noexcept {
  std::size_t position = 0;
  while (position < bytes.size()) {
    // ASCII dominates every text the program sees; skip it without the full decoder.
    if (static_cast<unsigned char>(bytes[position]) < 0x80) {
      ++position;
      continue;
    }
    const Utf8Step step = decode_step(bytes.substr(position));
    if (!step.valid) break;
    position += step.length;
  }
  return position;
}

TextLength measure(std::string_view bytes) noexcept {
  constexpr std::uint64_t k_high_bits = 0x8080808080808080u;
  TextLength length{0, true};
  std::size_t position = 0;
  while (position < bytes.size()) {
    // ASCII dominates every text the program sees, and a mistyped flag can be as long as one
    // argument may be: eight bytes of it at a time, then one byte at a time.
    std::uint64_t word = 0;
    while (bytes.size() - position >= sizeof word) {
      std::memcpy(&word, bytes.data() + position, sizeof word);
      if ((word & k_high_bits) != 0) break;
      position += sizeof word;
      length.scalars += sizeof word;
    }
    while (position < bytes.size() && static_cast<unsigned char>(bytes[position]) < 0x80) {
      ++position;
      ++length.scalars;
    }
    if (position == bytes.size()) break;
    position += decode_step(bytes.substr(position)).length;
    ++length.scalars;
    length.ascii = false;
  }
  return length;
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t position = 0;
  while (position < bytes.size()) {
    const std::size_t run = valid_prefix_length(bytes.substr(position));
    out.append(bytes.substr(position, run));
    position += run;
    if (position == bytes.size()) break;
    const Utf8Step step = decode_step(bytes.substr(position));
    out.append(k_replacement_character);
    position += step.length;
  }
  return out;
}

std::u32string decode_scalars(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  std::size_t position = 0;
  while (position < bytes.size()) {
    const Utf8Step step = decode_step(bytes.substr(position));
    out.push_back(step.scalar);
    position += step.length;
  }
  return out;
}

}  // namespace tarvel::text
