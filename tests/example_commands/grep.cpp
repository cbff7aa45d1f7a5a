// grep: prints every line of its files (or of standard input) that holds PATTERN, compared
// byte for byte: nothing is decoded, so any bytes match themselves and nothing else. With
// two or more inputs, each line printed is prefixed with its file's path and ':' (standard
// input's is "(standard input)"). A last line without a line feed gets one when printed.
//
// No line matched is a success with nothing printed (exit 0): the search did what was
// asked, and its answer is empty. Exit 1 would tell the caller to correct a command line
// that was right, and exit 3 to stop and report a failure that did not happen. As `lines`
// does, it ends at the first file that cannot be opened or read, after printing the lines
// found before it.
#include "example_commands/grep.h"

#include <string_view>
#include <utility>

#include "example_commands/commands.h"
#include "example_commands/inputs.h"

namespace tarvel::example_commands {

Task<CommandOutcome> grep(CommandContext& context) {
  const std::string_view pattern = context.value(grep_declared::pattern).bytes();
  if (pattern.find('\n') != std::string_view::npos) {
    co_return context.reject(grep_declared::pattern, 0, "no line holds a line feed");
  }
  const ArgumentValues files = context.values(grep_declared::files);
  const bool labelled = files.size() >= 2;
  BufferedWriter& out = context.buffered(Descriptor{1});
  for (std::size_t index = 0; index < input_count(files); ++index) {
    TARVEL_TRY(const Input input, co_await open_input(context, files, index));
    const std::string_view label = input.is_standard() ? "(standard input)" : input.path;
    // The pattern is searched for over the whole buffer, and only a match's line is found.
    LineReader reader(context, input.descriptor);
    for (;;) {
      TARVEL_TRY(const std::string_view line, co_await reader.next_line_holding(pattern),
                 input.reading());
      if (line.empty()) break;
      const std::string_view parts[] = {labelled ? label : std::string_view{}, labelled ? ":" : "",
                                        line, line.back() == '\n' ? "" : "\n"};
      for (const std::string_view part : parts) {
        if (part.empty() || out.append_if_room(part)) continue;
        TARVEL_CHECK(co_await out.write(part));
      }
    }
  }
  co_return ExitWith{EXIT_SUCCESS_CODE};
}

}  // namespace tarvel::example_commands
