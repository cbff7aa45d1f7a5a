// follow: prints the last --lines lines of FILE (10 unless given), then every byte added to
// it as it comes, until a signal ends the run. A file truncated while it is followed is
// followed from its new start. The model of a command that follows a file as it grows: the
// reader waits at the end for the file to change (files/file_changes.h) instead of ending.
#include "example_commands/follow.h"

#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#include "example_commands/commands.h"
#include "files/file_changes.h"

namespace tarvel::example_commands {

namespace {

// Where the last `count` lines of the file start: after the count-th line feed from its
// end, the one that ends its last line not counted. Read back from the end in blocks; a
// regular file's reads never wait for another process.
Result<off_t, IoError> start_of_last_lines(int descriptor, std::int64_t count) {
  const off_t size = ::lseek(descriptor, 0, SEEK_END);
  if (size < 0) return Err{IoError::last_os_error()};
  if (count == 0) return size;
  std::array<char, std::size_t{64} * 1024> block{};
  off_t at = size;
  bool last_byte = true;
  while (at > 0) {
    const off_t from =
        at > static_cast<off_t>(block.size()) ? at - static_cast<off_t>(block.size()) : 0;
    const auto wanted = static_cast<std::size_t>(at - from);
    const ssize_t got = ::pread(descriptor, block.data(), wanted, from);
    if (got < 0) return Err{IoError::last_os_error()};
    if (static_cast<std::size_t>(got) != wanted) return size;  // shrank meanwhile: from its end
    for (std::size_t i = wanted; i > 0; --i) {
      if (block[i - 1] != '\n') {
        last_byte = false;
        continue;
      }
      if (std::exchange(last_byte, false)) continue;  // the line feed that ends the file
      if (--count == 0) return from + static_cast<off_t>(i);
    }
    at = from;
  }
  return 0;
}

}  // namespace

Task<CommandOutcome> follow(CommandContext& context) {
  TARVEL_TRY(const std::int64_t count, context.number(follow_declared::lines, 0, INT64_MAX));
  const std::string_view path = context.value(follow_declared::file).bytes();
  TARVEL_TRY(const OwnedDescriptor opened, co_await context.open(path, OpenFor::Read));
  const Descriptor file = opened.descriptor();
  Result<off_t, IoError> start = start_of_last_lines(file.number, count);
  if (start.ok() && ::lseek(file.number, start.value(), SEEK_SET) < 0) {
    start = Err{IoError::last_os_error()};
  }
  TARVEL_CHECK(start, "read", path);

  FileChanges changes = FileChanges::watch(file);
  LineReader reader(context, file);
  reader.follow(changes);
  BufferedWriter& out = context.buffered(Descriptor{1});
  for (;;) {
    TARVEL_TRY(const std::string_view piece, co_await reader.next_pieces(), "read", path);
    TARVEL_CHECK(co_await out.write(piece));
  }
}

}  // namespace tarvel::example_commands
