#include "example_commands/inputs.h"

#include <utility>

namespace tarvel::example_commands {

Failure Input::read_failure(IoError error) const {
  if (is_standard()) return Failure::with_context(error, "could not read standard input");
  return Failure::could_not("read", path, error);
}

Task<Result<Input, Failure>> open_input(CommandIo& io, ArgumentValues files, std::size_t index) {
  Input input;
  if (files.empty() || files[index].bytes() == "-") co_return input;
  input.path = files[index].bytes();
  Result<OwnedDescriptor, IoError> opened = co_await io.open(input.path, OpenFor::read);
  if (!opened.ok()) co_return Err{Failure::could_not("open", input.path, opened.error())};
  input.owned = std::move(opened).value();
  input.descriptor = input.owned.descriptor();
  co_return input;
}

}  // namespace tarvel::example_commands
