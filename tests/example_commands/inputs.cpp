/*
 * Opens one input of a command and words its read errors; standard input is the default Input,
 * told apart later by owning no open descriptor.
 */
#include "example_commands/inputs.h"

#include <utility>

namespace tarvel::example_commands {

SystemError Input::read_failure(IoError error) const {
  if (is_standard()) return SystemError::on_stream("read", "standard input", error);
  return {"read", path, error};
}

Task<Result<Input, SystemError>> open_input(CommandIo& io, ArgumentValues files,
                                            std::size_t index) {
  Input input;
  // With no files, index is not used.
  if (files.empty() || files[index].bytes() == "-") co_return input;
  input.path = files[index].bytes();
  Result<OwnedDescriptor, SystemError> opened = co_await io.open(input.path, OpenFor::read);
  if (!opened.ok()) co_return Err{std::move(opened).error()};
  input.owned = std::move(opened).value();
  // Taken after the move, from the owner that keeps it open.
  input.descriptor = input.owned.descriptor();
  co_return input;
}

}  // namespace tarvel::example_commands
