/*
 * Walks the input one UTF-8 step at a time, appending each step either unchanged or as an escape
 * chosen by its validity and scalar. A step takes at least one byte, so the loop ends.
 */
#include "text/escaped.h"

#include "text/utf8.h"

namespace tarvel::text {
namespace {

constexpr char k_hex_digits[] = "0123456789abcdef";

// Writes exactly two digits, so `value` must fit in eight bits: 0x9B gives "9b".
void append_hex(std::string& out, unsigned value) {
  out.push_back(k_hex_digits[(value >> 4) & 0xFu]);
  out.push_back(k_hex_digits[value & 0xFu]);
}

}  // namespace

std::string escape_controls(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const Utf8Step step = decode_step(bytes);
    const std::string_view taken = bytes.substr(0, step.length);
    bytes.remove_prefix(step.length);
    if (!step.valid) {
      // An ill-formed step can span bytes: a cut-short E2 82 gives \xe2\x82. They come from the
      // input because the step's scalar is only U+FFFD.
      for (const char byte : taken) {
        out.append("\\x");
        append_hex(out, static_cast<unsigned char>(byte));
      }
    } else if (step.scalar == U'\\') {
      out.append("\\\\");
    } else if (step.scalar < 0x20 || step.scalar == 0x7F) {
      out.append("\\x");
      append_hex(out, static_cast<unsigned>(step.scalar));
    } else if (step.scalar >= 0x80 && step.scalar <= 0x9F) {
      out.append("\\u{");
      append_hex(out, static_cast<unsigned>(step.scalar));
      out.push_back('}');
    } else {
      out.append(taken);
    }
  }
  return out;
}

}  // namespace tarvel::text
