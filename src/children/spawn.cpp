#include "children/spawn.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "children/child_routine.h"
#include "children/spawn_calls.h"
#include "platform/portable_calls.h"
#include "platform/process_calls.h"

namespace tarvel {

// Everything the child needs, made in this process before it starts.
struct SpawnPlan {
  std::vector<std::string> words;
  std::vector<char*> argv;
  std::vector<std::string> variables;
  std::vector<char*> environment_storage;
  char* const* environment = nullptr;
  std::string working_directory;  // empty: this process's
  std::array<int, 3> sources{k_stream_kept, k_stream_kept, k_stream_kept};
  ChildGroup group;
  // For the child routine: each path the program is tried at, one after the other with a NUL
  // after each, and a pointer to each; and the descriptors to close where no range can be.
  std::string paths;
  std::vector<const char*> path_list;
  std::vector<int> to_close;
  // Set by a start whose child failed before its program ran.
  ChildReport report;
};

namespace {

constexpr int k_kept = k_stream_kept;
constexpr int k_from_output = k_stream_from_output;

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
  // What the child's standard streams are made from: a pipe's other end, the null device,
  // or a copy of a held descriptor that the placing of another stream would overwrite.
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

// Where the child's stream `slot` comes from (a descriptor to place on it, or k_kept or
// k_from_output), making what it needs; 0 or the error number.
int source_for(int slot, const ChildStream& stream, Made& made, int& source) {
  const auto index = static_cast<std::size_t>(slot);
  switch (stream.kind()) {
    case ChildStream::Kind::inherited:
      source = k_kept;
      return 0;
    case ChildStream::Kind::null_device: {
      int& device = made.theirs[index];
      device = ::open("/dev/null", O_RDWR | O_CLOEXEC);
      if (device < 0) return errno;
      if (const int error = move_above_standard(device); error != 0) return error;
      source = device;
      return 0;
    }
    case ChildStream::Kind::pipe:
      if (const int error = make_pipe_for(slot, made); error != 0) return error;
      source = made.theirs[index];
      return 0;
    case ChildStream::Kind::descriptor:
      source = stream.descriptor();
      // A standard descriptor of this process meant for another slot of the child may be
      // overwritten by the placing of an earlier slot: the child gets it from a copy above.
      if (source >= 0 && source < 3 && source != slot) {
        source = ::fcntl(source, F_DUPFD_CLOEXEC, 3);
        if (source < 0) return errno;
        made.theirs[index] = source;
      }
      return 0;
    case ChildStream::Kind::same_as_output:
      if (slot != 2) return EINVAL;
      source = k_from_output;
      return 0;
  }
  return EINVAL;
}

bool holds_nul(std::string_view bytes) { return bytes.find('\0') != std::string_view::npos; }

// 0 or the error number.
int make_plan(const Program& program, const ChildGroup& group, Made& made, SpawnPlan& plan) {
  // The program's words as C strings; a NUL inside one would silently cut it.
  plan.words.reserve(program.arguments.size() + 1);
  plan.words.emplace_back(program.name);
  for (const std::string_view argument : program.arguments) plan.words.emplace_back(argument);
  for (const std::string& word : plan.words) {
    if (holds_nul(word)) return EINVAL;
  }
  if (holds_nul(program.working_directory)) return EINVAL;
  plan.argv.reserve(plan.words.size() + 1);
  for (std::string& word : plan.words) plan.argv.push_back(word.data());
  plan.argv.push_back(nullptr);

  if (program.environment.unchanged()) {
    plan.environment = environ;
  } else {
    if (!program.environment.valid()) return EINVAL;
    plan.variables = program.environment.entries(environ);
    plan.environment_storage.reserve(plan.variables.size() + 1);
    for (std::string& variable : plan.variables)
      plan.environment_storage.push_back(variable.data());
    plan.environment_storage.push_back(nullptr);
    plan.environment = plan.environment_storage.data();
  }
  plan.working_directory = program.working_directory;
  plan.group = group;
  if (group.foreground_of && !group.own_group) return EINVAL;

  const ChildStream* streams[3] = {&program.in, &program.out, &program.err};
  for (int slot = 0; slot < 3; ++slot) {
    if (const int error =
            source_for(slot, *streams[slot], made, plan.sources[static_cast<std::size_t>(slot)]);
        error != 0) {
      return error;
    }
  }
  return 0;
}

// Where the child routine tries the program: the name itself when it holds a '/', else each
// directory of this process's PATH in turn (an empty one is the working directory), as the C
// library's exec with a search does; where PATH is unset, the C library's default.
void plan_paths(SpawnPlan& plan) {
  const std::string& name = plan.words.front();
  std::vector<std::size_t> starts;
  if (name.find('/') != std::string::npos) {
    starts.push_back(0);
    plan.paths = name;
    plan.paths.push_back('\0');
  } else if (!name.empty()) {
    const char* found = std::getenv("PATH");
    const std::string_view search = found != nullptr ? found : "/bin:/usr/bin";
    std::size_t begin = 0;
    for (;;) {
      const std::size_t end = std::min(search.find(':', begin), search.size());
      const std::string_view directory = search.substr(begin, end - begin);
      starts.push_back(plan.paths.size());
      plan.paths.append(directory);
      if (!directory.empty()) plan.paths.push_back('/');
      plan.paths.append(name);
      plan.paths.push_back('\0');
      if (end == search.size()) break;
      begin = end + 1;
    }
  }
  // Pointers only once the text no longer moves.
  for (const std::size_t start : starts) plan.path_list.push_back(plan.paths.data() + start);
  plan.path_list.push_back(nullptr);
}

// Where the kernel cannot close a range: the descriptors open now above 2, listed before the
// start, since the child must not read a directory.
void plan_closing(SpawnPlan& plan) {
  if (kernel_closes_ranges()) return;
  DIR* directory = ::opendir("/proc/self/fd");
  if (directory == nullptr) directory = ::opendir("/dev/fd");
  if (directory == nullptr) return;
  while (const dirent* entry = ::readdir(directory)) {
    char* end = nullptr;
    const long number = std::strtol(entry->d_name, &end, 10);
    if (end != entry->d_name && *end == '\0' && number > 2) {
      plan.to_close.push_back(static_cast<int>(number));
    }
  }
  ::closedir(directory);
}

[[maybe_unused]] int start_by_child_routine(SpawnPlan& plan, pid_t& pid) {
  plan_paths(plan);
  plan_closing(plan);
  ChildSteps steps;
  steps.parent = ::getpid();
  steps.argv = plan.argv.data();
  steps.environment = plan.environment;
  steps.paths = plan.path_list.data();
  for (std::size_t slot = 0; slot < 3; ++slot) steps.sources[slot] = plan.sources[slot];
  steps.working_directory =
      plan.working_directory.empty() ? nullptr : plan.working_directory.c_str();
  steps.own_group = plan.group.own_group;
  steps.foreground_of = plan.group.foreground_of.value_or(-1);
  steps.close_by_range = kernel_closes_ranges();
  steps.to_close = plan.to_close.data();
  steps.to_close_count = plan.to_close.size();
  return start_child_routine(steps, pid, plan.report);
}

// Whether a failed start failed at the working directory: posix_spawn gives only the error
// number, so the directory is looked at as the child would have found it.
bool directory_refused(const std::string& directory, int& error) {
  if (directory.empty()) return false;
  struct stat found = {};
  if (::stat(directory.c_str(), &found) != 0) {
    error = errno;
    return true;
  }
  if (!S_ISDIR(found.st_mode)) {
    error = ENOTDIR;
    return true;
  }
  if (::access(directory.c_str(), X_OK) != 0) {
    error = errno;
    return true;
  }
  return false;
}

int set_attributes(posix_spawnattr_t& attributes, const ChildGroup& group) {
  sigset_t none;
  sigemptyset(&none);
  // Every signal the C library lets a program name (its own internal ones it keeps).
  sigset_t defaults;
  sigfillset(&defaults);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (group.own_group) flags |= POSIX_SPAWN_SETPGROUP;
  if (const int error = ::posix_spawnattr_setflags(&attributes, flags); error != 0) return error;
  // 0: a group of its own, numbered as the child.
  if (const int error = ::posix_spawnattr_setpgroup(&attributes, 0); error != 0) return error;
  if (const int error = ::posix_spawnattr_setsigmask(&attributes, &none); error != 0) return error;
  return ::posix_spawnattr_setsigdefault(&attributes, &defaults);
}

int add_actions(posix_spawn_file_actions_t& actions, const SpawnPlan& plan) {
  for (int slot = 0; slot < 3; ++slot) {
    const int source = plan.sources[static_cast<std::size_t>(slot)];
    if (source == k_kept) continue;
    // Placing a descriptor on its own number clears its close-on-exec flag.
    const int error =
        ::posix_spawn_file_actions_adddup2(&actions, source == k_from_output ? 1 : source, slot);
    if (error != 0) return error;
  }
  if (!plan.working_directory.empty()) {
#ifdef TARVEL_HAVE_SPAWN_CHDIR
    const int error =
        ::posix_spawn_file_actions_addchdir_np(&actions, plan.working_directory.c_str());
    if (error != 0) return error;
#else
    return ENOSYS;
#endif
  }
  // Last: what the actions placed on 0, 1 and 2 stays, every other descriptor goes.
  return platform::close_from_in_child(&actions, 3);
}

// The terminal goes to the child's group from here, right after the start: a program that
// touches the terminal before that is stopped by SIGTTIN or SIGTTOU, and the SIGCONT after
// the hand-over lets it go on.
int hand_over_terminal(int terminal, pid_t group) {
  sigset_t stop_signal;
  sigemptyset(&stop_signal);
  sigaddset(&stop_signal, SIGTTOU);
  sigset_t before;
  (void)::sigprocmask(SIG_BLOCK, &stop_signal, &before);
  const int error = ::tcsetpgrp(terminal, group) == 0 ? 0 : errno;
  (void)::sigprocmask(SIG_SETMASK, &before, nullptr);
  if (error == 0) (void)::kill(-group, SIGCONT);
  return error;
}

// posix_spawnp: the start where the system offers nothing closer. 0 or the error number.
[[maybe_unused]] int start_by_posix_spawn(SpawnPlan& plan, pid_t& pid) {
  posix_spawn_file_actions_t actions;
  if (const int error = ::posix_spawn_file_actions_init(&actions); error != 0) return error;
  posix_spawnattr_t attributes;
  if (const int error = ::posix_spawnattr_init(&attributes); error != 0) {
    (void)::posix_spawn_file_actions_destroy(&actions);
    return error;
  }
  int error = set_attributes(attributes, plan.group);
  if (error == 0) error = add_actions(actions, plan);
  if (error == 0) {
    error = ::posix_spawnp(&pid, plan.argv[0], &actions, &attributes, plan.argv.data(),
                           plan.environment);
  }
  (void)::posix_spawnattr_destroy(&attributes);
  (void)::posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    // The child never ran: posix_spawnp reaped it.
    plan.report.step = directory_refused(plan.working_directory, error)
                           ? ChildReport::Step::directory
                           : ChildReport::Step::program;
    plan.report.error = error;
    return 0;
  }
  if (plan.group.foreground_of) {
    if (const int refused = hand_over_terminal(*plan.group.foreground_of, pid); refused != 0) {
      (void)::kill(-pid, SIGKILL);
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      plan.report.step = ChildReport::Step::terminal;
      plan.report.error = refused;
    }
  }
  return 0;
}

}  // namespace

bool children_die_with_this_process() noexcept {
#ifdef TARVEL_HAVE_CHILD_ROUTINE
  return true;
#else
  return false;
#endif
}

int start_planned_child(SpawnPlan& plan, pid_t* pid) {
#ifdef TARVEL_HAVE_CHILD_ROUTINE
  return start_by_child_routine(plan, *pid);
#else
  return start_by_posix_spawn(plan, *pid);
#endif
}

Result<SpawnedProcess, SpawnFailure> spawn_process(const Program& program,
                                                   const ChildGroup& group) {
  Made made;
  SpawnPlan plan;
  if (const int error = make_plan(program, group, made, plan); error != 0) {
    return Err{SpawnFailure{IoError::from_os_error(error)}};
  }
  pid_t pid = -1;
  if (const int error = spawn_calls().start(plan, &pid); error != 0) {
    return Err{SpawnFailure{IoError::from_os_error(error)}};
  }
  if (plan.report.step != ChildReport::Step::none) {
    return Err{SpawnFailure{IoError::from_os_error(plan.report.error),
                            plan.report.step == ChildReport::Step::directory}};
  }
  return SpawnedProcess{pid, made.give_ours()};
}

}  // namespace tarvel
