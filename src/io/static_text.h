// A text that lasts as long as the program, for values that keep a pointer to it.
//
// A `StaticText` is made, at compile time only, from a string literal or a constexpr
// character array with static storage. Anything else does not compile: a pointer, such as
// the `c_str()` of a string, has no constructor; a local array, a non-constant array and
// an array without its terminating NUL are not constant expressions here. So a holder of
// one never has to be told not to outlive its text.
#pragma once

#include <cstddef>

namespace tarvel {

class StaticText {
 public:
  template <std::size_t N>
  consteval StaticText(const char (&text)[N]) noexcept  // NOLINT: implicit by design
      : text_(text) {
    // Reading the characters is what turns away an array that could change; the text is
    // read up to its first NUL, so it must have exactly one, at its end.
    for (std::size_t i = 0; i + 1 < N; ++i) {
      if (text[i] == '\0') not_a_string_literal();
    }
    if (text[N - 1] != '\0') not_a_string_literal();
  }

  [[nodiscard]] constexpr const char* c_str() const noexcept { return text_; }

 private:
  // Never defined: reaching a call to it at compile time is the error message.
  static void not_a_string_literal();

  const char* text_;
};

}  // namespace tarvel
