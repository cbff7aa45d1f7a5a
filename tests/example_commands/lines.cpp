// lines: prints its files one after another, or standard input, each line as it is, or
// numbered with --number: the number right-aligned in six columns (wider once it needs
// more), a tab, then the line. Numbering counts on across files, and a file that ends
// mid-line goes on with the next file's first line, as if the files were one.
//
// The model of a command that opens files by path: each file is opened through the context
// (a FIFO waits for its writer), read to its end and closed before the next is opened, so a
// thousand files need one descriptor at a time. Output goes through the context's buffered
// writer, which the frame flushes after the command, so a failure after some files still
// delivers everything printed before it. The first file that cannot be opened or read ends
// the run with a failure that names it; the files after it are not printed.
#include "example_commands/lines.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#include "example_commands/commands.h"
#include "example_commands/inputs.h"

namespace tarvel::example_commands {

namespace {

// A plain print moves the file as it comes; static, so no coroutine frame holds it.
constinit std::array<char, std::size_t{128} * 1024> g_lines_buffer{};

// The number, right-aligned in six columns, and a tab.
class LineNumber {
 public:
  std::string_view next() noexcept {
    ++value_;
    std::size_t at = text_.size() - 1;
    text_[at] = '\t';
    for (std::uint64_t rest = value_; rest != 0; rest /= 10) {
      text_[--at] = static_cast<char>('0' + rest % 10);
    }
    constexpr std::size_t k_columns = 6;
    const std::size_t digits = text_.size() - 1 - at;
    for (std::size_t pad = digits; pad < k_columns; ++pad) text_[--at] = ' ';
    return {text_.data() + at, text_.size() - at};
  }

 private:
  std::uint64_t value_ = 0;
  std::array<char, 24> text_{};
};

}  // namespace

Task<CommandOutcome> lines(CommandContext& context) {
  const ArgumentValues files = context.values(lines_declared::files);
  const bool numbered = context.flag(lines_declared::number);
  BufferedWriter& out = context.buffered(Descriptor{1});
  LineNumber number;
  bool at_line_start = true;
  for (std::size_t index = 0; index < input_count(files); ++index) {
    TARVEL_TRY(const Input input, co_await open_input(context, files, index));
    if (!numbered) {
      for (;;) {
        TARVEL_TRY(const std::size_t got, co_await context.read(input.descriptor, g_lines_buffer),
                   input.reading());
        if (got == 0) break;
        TARVEL_CHECK(co_await out.write({g_lines_buffer.data(), got}));
      }
      continue;
    }
    // Numbered: the bytes as they are read, a number written at each line's start, so a
    // line of any length passes through one chunk of memory.
    LineReader reader(context, input.descriptor);
    for (;;) {
      TARVEL_TRY(std::string_view piece, co_await reader.next_pieces(), input.reading());
      if (piece.empty()) break;
      while (!piece.empty()) {
        if (at_line_start) {
          const std::string_view text = number.next();
          if (!out.append_if_room(text)) TARVEL_CHECK(co_await out.write(text));
        }
        const auto* feed = static_cast<const char*>(std::memchr(piece.data(), '\n', piece.size()));
        at_line_start = feed != nullptr;
        const std::size_t length =
            feed == nullptr ? piece.size() : static_cast<std::size_t>(feed - piece.data()) + 1;
        const std::string_view line = piece.substr(0, length);
        piece.remove_prefix(length);
        if (out.append_if_room(line)) continue;
        TARVEL_CHECK(co_await out.write(line));
      }
    }
  }
  co_return ExitWith{EXIT_SUCCESS_CODE};
}

}  // namespace tarvel::example_commands
