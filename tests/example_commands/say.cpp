// say: the words joined by single spaces, that text repeated --times times (again joined by
// single spaces), upper-cased with --shout. The model of a command that takes arguments:
// every form of them, and every diagnostic about them, comes from the frame.
#include "example_commands/say.h"

#include <string>

#include "example_commands/commands.h"

namespace tarvel::example_commands {

Task<CommandOutcome> say(CommandContext& context) {
  Result<std::int64_t, Rejection> times = context.number(say_declared::times, 1, 100);
  if (!times.ok()) co_return std::move(times).error();

  const ArgumentValues words = context.values(say_declared::words);
  std::string once;
  for (std::size_t index = 0; index < words.size(); ++index) {
    if (index > 0) once.push_back(' ');
    // Shown without terminal controls: the verdict quotes what the caller typed.
    once.append(words[index].shown_plain());
  }
  if (context.flag(say_declared::shout)) {
    for (char& letter : once) {
      if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    }
  }
  std::string said = once;
  for (std::int64_t time = 1; time < times.value(); ++time) said.append(" ").append(once);
  co_return Verdict(EXIT_SUCCESS_CODE, said);
}

}  // namespace tarvel::example_commands
