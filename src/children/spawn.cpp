#include "children/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "children/spawn_calls.h"
#include "platform/portable_calls.h"
#include "platform/process_calls.h"
#include "signal/frame_signals.h"

namespace tarvel {
namespace {

// The descriptors made for one start, closed when it ends, except the ends given to the
// command.
class Made {
 public:
  Made() = default;
  Made(const Made&) = delete;
  Made& operator=(const Made&) = delete;
  ~Made() {
    for (int& end : ours) close_if_open(end);
    for (int& end : theirs) close_if_open(end);
  }

  // Taken by the command: no longer closed here.
  std::array<int, 3> give_ours() noexcept { return std::exchange(ours, {-1, -1, -1}); }

  std::array<int, 3> ours{-1, -1, -1};
  // What the child's standard streams are made from: a pipe's other end, or a copy of a held
  // descriptor that the placing of another stream would overwrite.
  std::array<int, 3> theirs{-1, -1, -1};

 private:
  static void close_if_open(int& descriptor) noexcept {
    if (descriptor >= 0) (void)::close(std::exchange(descriptor, -1));
  }
};

// A descriptor made for the start is never numbered 0, 1 or 2 (a command that closed one of
// its standard descriptors frees the number): the placing of a stream would overwrite it, and
// the child would keep it. 0 or the error number.
int move_above_standard(int& descriptor) {
  if (descriptor >= 3) return 0;
  const int moved = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return errno;
  (void)::close(std::exchange(descriptor, moved));
  return 0;
}

// The child's stream `slot` comes from a pipe: the child reads its input and writes its
// outputs; this process keeps the other end, non-blocking, as a description of its own.
int make_pipe_for(int slot, Made& made) {
  int ends[2];
  if (platform::make_pipe(ends, O_CLOEXEC) != 0) return errno;
  int& child_end = made.theirs[static_cast<std::size_t>(slot)];
  int& our_end = made.ours[static_cast<std::size_t>(slot)];
  child_end = slot == 0 ? ends[0] : ends[1];
  our_end = slot == 0 ? ends[1] : ends[0];
  if (const int error = move_above_standard(child_end); error != 0) return error;
  if (const int error = move_above_standard(our_end); error != 0) return error;
  const int flags = ::fcntl(our_end, F_GETFL);
  if (flags < 0 || ::fcntl(our_end, F_SETFL, flags | O_NONBLOCK) != 0) return errno;
  return 0;
}

// Sets up the child's stream `slot` as `stream` asks; 0 or the error number.
int set_up(int slot, const ChildStream& stream, posix_spawn_file_actions_t& actions, Made& made) {
  const auto index = static_cast<std::size_t>(slot);
  switch (stream.kind()) {
    case ChildStream::Kind::inherited:
      return 0;
    case ChildStream::Kind::null_device:
      return ::posix_spawn_file_actions_addopen(&actions, slot, "/dev/null", O_RDWR, 0);
    case ChildStream::Kind::pipe: {
      if (const int error = make_pipe_for(slot, made); error != 0) return error;
      return ::posix_spawn_file_actions_adddup2(&actions, made.theirs[index], slot);
    }
    case ChildStream::Kind::descriptor: {
      int source = stream.descriptor();
      // A standard descriptor of this process meant for another slot of the child may be
      // overwritten by the placing of an earlier slot: the child gets it from a copy above.
      if (source >= 0 && source < 3 && source != slot) {
        source = ::fcntl(source, F_DUPFD_CLOEXEC, 3);
        if (source < 0) return errno;
        made.theirs[index] = source;
      }
      // Placing a descriptor on its own number clears its close-on-exec flag.
      return ::posix_spawn_file_actions_adddup2(&actions, source, slot);
    }
  }
  return EINVAL;
}

int set_attributes(posix_spawnattr_t& attributes, const ChildGroup& group) {
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (const int number : k_signals_the_frame_changes) sigaddset(&defaults, number);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (group.own_group) flags |= POSIX_SPAWN_SETPGROUP;
  if (const int error = ::posix_spawnattr_setflags(&attributes, flags); error != 0) return error;
  // 0: a group of its own, numbered as the child.
  if (const int error = ::posix_spawnattr_setpgroup(&attributes, 0); error != 0) return error;
  if (const int error = ::posix_spawnattr_setsigmask(&attributes, &none); error != 0) return error;
  return ::posix_spawnattr_setsigdefault(&attributes, &defaults);
}

bool holds_nul(std::string_view bytes) { return bytes.find('\0') != std::string_view::npos; }

}  // namespace

Result<SpawnedProcess, IoError> spawn_process(const Program& program, const ChildGroup& group) {
  // The program's words as C strings; a NUL inside one would silently cut it.
  std::vector<std::string> words;
  words.reserve(program.arguments.size() + 1);
  words.emplace_back(program.name);
  for (const std::string_view argument : program.arguments) words.emplace_back(argument);
  for (const std::string& word : words) {
    if (holds_nul(word)) return Err{IoError::from_os_error(EINVAL)};
  }
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (const int error = ::posix_spawn_file_actions_init(&actions); error != 0) {
    return Err{IoError::from_os_error(error)};
  }
  posix_spawnattr_t attributes;
  if (const int error = ::posix_spawnattr_init(&attributes); error != 0) {
    (void)::posix_spawn_file_actions_destroy(&actions);
    return Err{IoError::from_os_error(error)};
  }

  Made made;
  const ChildStream* streams[3] = {&program.in, &program.out, &program.err};
  int error = 0;
  for (int slot = 0; slot < 3 && error == 0; ++slot)
    error = set_up(slot, *streams[slot], actions, made);
  if (error == 0) error = set_attributes(attributes, group);
  // Last: what the actions placed on 0, 1 and 2 stays, every other descriptor goes.
  if (error == 0) error = platform::close_from_in_child(&actions, 3);
  pid_t pid = -1;
  if (error == 0) {
    error = spawn_calls().spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  }
  (void)::posix_spawnattr_destroy(&attributes);
  (void)::posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return Err{IoError::from_os_error(error)};
  return SpawnedProcess{pid, made.give_ours()};
}

}  // namespace tarvel
