// The inputs of a command that reads `[FILE]...`: each path in the order given, opened
// through the context, and standard input for none or for "-".
#pragma once

#include <cstddef>
#include <string_view>

#include "command/command.h"

namespace tarvel::example_commands {

struct Input {
  OwnedDescriptor owned;  // not open for standard input, which stays the frame's
  Descriptor descriptor{0};
  std::string_view path;  // as the user gave it; empty for standard input

  [[nodiscard]] bool is_standard() const noexcept { return !owned.is_open(); }
  // A read of it failed: the error names its path, or standard input. Given as what follows
  // a read in `TARVEL_TRY` (io/try.h).
  [[nodiscard]] SystemError read_failure(IoError error) const;
  [[nodiscard]] auto reading() const noexcept {
    return [this](const IoError& error) { return read_failure(error); };
  }
};

// How many inputs `files` names: one (standard input) when it names none.
[[nodiscard]] inline std::size_t input_count(const ArgumentValues& files) noexcept {
  return files.empty() ? 1 : files.size();
}

// Opens the input at `index`; a path that cannot be opened is a failure that names it.
[[nodiscard]] Task<Result<Input, SystemError>> open_input(CommandIo& io, ArgumentValues files,
                                                          std::size_t index);

}  // namespace tarvel::example_commands
