#include "cli/terminal_controls.h"

#include <cstddef>

#include "text/utf8.h"

namespace tarvel::cli {
namespace {

// The states of the terminal parser that decide where control content ends. The parser's
// finer states (entry, parameter, intermediate, ignore and pass-through within CSI and DCS)
// differ only in what a terminal would do with the sequence, never in where it ends, so a
// filter that drops the whole sequence needs none of them.
enum class State {
  Ground,
  Escape,
  EscapeIntermediate,
  ControlSequence,         // CSI
  OperatingSystemCommand,  // OSC: may also end at BEL
  ControlString,           // DCS, SOS, PM and APC: end only at the string terminator
};

constexpr unsigned char k_bel = 0x07;
constexpr unsigned char k_can = 0x18;
constexpr unsigned char k_sub = 0x1A;
constexpr unsigned char k_esc = 0x1B;

constexpr bool is_white_space_control(unsigned char byte) {
  return byte == '\t' || byte == '\n' || byte == '\f' || byte == '\r';
}

constexpr bool in_range(unsigned char byte, unsigned char low, unsigned char high) {
  return byte >= low && byte <= high;
}

// The C1 controls arrive as characters once the text is decoded; some terminals act on
// them (U+009B introduces a control sequence), so they are never printed.
constexpr bool is_c1_control(char32_t scalar) { return scalar >= 0x80 && scalar <= 0x9F; }

State after_escape(unsigned char byte) {
  if (in_range(byte, 0x20, 0x2F)) return State::EscapeIntermediate;
  switch (byte) {
    case '[':
      return State::ControlSequence;
    case ']':
      return State::OperatingSystemCommand;
    case 'P':
    case 'X':
    case '^':
    case '_':
      return State::ControlString;
    default:
      return State::Ground;  // a final byte: the sequence is complete
  }
}

// Ill-formed input is read as U+FFFD, one per maximal ill-formed subpart, so every byte at
// or above 0x80 that reaches the output belongs to a well-formed character and the output
// cannot be anything but valid UTF-8.
// Nearly every text the program filters is printable ASCII from end to end, which passes
// unchanged whatever state the parser would be in.
bool is_plain_ascii(std::string_view input) {
  for (const char current : input) {
    const auto byte = static_cast<unsigned char>(current);
    if (byte < 0x20 || byte >= 0x7F) return false;
  }
  return true;
}

template <class Out>
void filter(std::string_view input, Out& out) {
  if (is_plain_ascii(input)) {
    out.append(input);
    return;
  }
  State state = State::Ground;
  std::size_t position = 0;
  while (position < input.size()) {
    const char current = input[position];
    const auto byte = static_cast<unsigned char>(current);
    if (byte >= 0x80) {
      const text::Utf8Step step = text::decode_step(input.substr(position));
      // ESC and CSI sequences are made of ASCII bytes only, so a non-ASCII character cannot
      // belong to one: like a white-space control it abandons the sequence and is shown as
      // text, so that a stray ESC does not swallow what follows. The strings carry free text
      // (window titles, for one) in any script, so there it is payload and goes with them.
      if (state != State::OperatingSystemCommand && state != State::ControlString) {
        state = State::Ground;
        if (!step.valid) {
          out.append(text::k_replacement_character);
        } else if (!is_c1_control(step.scalar)) {
          out.append(input.substr(position, step.length));
        }
      }
      position += step.length;
      continue;
    }
    ++position;

    if (byte == k_can || byte == k_sub) {
      state = State::Ground;
      continue;
    }
    if (byte == k_esc) {
      // Inside a string this begins its terminator, ESC and a backslash, which is a
      // complete escape sequence of its own.
      state = State::Escape;
      continue;
    }

    switch (state) {
      case State::Ground:
        if (in_range(byte, 0x20, 0x7E) || is_white_space_control(byte)) out.push_back(current);
        break;
      case State::Escape:
      case State::EscapeIntermediate:
      case State::ControlSequence:
        if (is_white_space_control(byte)) {
          out.push_back(current);
          state = State::Ground;
        } else if (byte < 0x20 || byte == 0x7F) {
          // Other C0 controls and DEL are dropped without disturbing the sequence.
        } else if (state == State::Escape) {
          state = after_escape(byte);
        } else if (state == State::EscapeIntermediate) {
          if (!in_range(byte, 0x20, 0x2F)) state = State::Ground;
        } else if (in_range(byte, 0x40, 0x7E)) {
          state = State::Ground;
        }
        break;
      case State::OperatingSystemCommand:
        if (byte == k_bel) state = State::Ground;
        break;
      case State::ControlString:
        break;
    }
  }
}

}  // namespace

std::string strip_terminal_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  filter(text, out);
  return out;
}

void append_without_terminal_controls(text::TextBuffer& out, std::string_view text) {
  filter(text, out);
}

}  // namespace tarvel::cli
