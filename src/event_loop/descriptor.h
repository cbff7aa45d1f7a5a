// A file descriptor number as its own type, so that it cannot be mixed up with a count, a
// token or any other integer. It owns nothing: whoever opened the descriptor closes it.
#pragma once

namespace tarvel {

struct Descriptor {
  int number;
  friend bool operator==(const Descriptor&, const Descriptor&) = default;
};

}  // namespace tarvel
