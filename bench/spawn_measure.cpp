// Start-up measurements for bench/startup.sh: runs each given command many times, with
// the runs of all commands interleaved so that a change in the machine's load hits every
// command alike, and prints per command the median wall time of one start-to-exit run (in
// nanoseconds) and the median peak resident set size (in KiB, as the kernel reports it
// for a reaped child).
//
// Usage: spawn_measure RUNS -- COMMAND [ARGS...] [-- COMMAND [ARGS...]]...
// Each command runs with standard input, output and error on the null device, so the
// terminal costs nothing. Output: one line "NANOSECONDS KIB" per command, in the order
// given. Exit status 2 on a usage error or a command that could not be started.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

struct Command {
  std::vector<char*> argv;
  std::vector<long long> nanoseconds;
  std::vector<long> kibibytes;
};

long long now_ns() {
  timespec now = {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

bool reap(pid_t child, rusage& usage) {
  int status = 0;
  while (wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("spawn_measure: wait4");
      return false;
    }
  }
  return true;
}

// A timed run: posix_spawn shares the parent's memory until the exec, so the parent's
// size adds nothing to the time.
bool timed_run(Command& command, const posix_spawn_file_actions_t& actions) {
  const long long start = now_ns();
  pid_t child = 0;
  const int spawned =
      posix_spawn(&child, command.argv[0], &actions, nullptr, command.argv.data(), environ);
  if (spawned != 0) {
    std::fprintf(stderr, "spawn_measure: cannot start %s: %s\n", command.argv[0],
                 std::strerror(spawned));
    return false;
  }
  rusage usage = {};
  if (!reap(child, usage)) return false;
  command.nanoseconds.push_back(now_ns() - start);
  return true;
}

// A memory run: the kernel carries the high-water mark of the image replaced by the
// exec over into the child's peak, and a spawn that shares this process's memory would
// report this process's size. A forked child has copied only the few pages this process
// wrote, fewer than any program's own peak, so the reported peak is the program's.
bool memory_run(Command& command, int null_device) {
  const pid_t child = fork();
  if (child < 0) {
    std::perror("spawn_measure: fork");
    return false;
  }
  if (child == 0) {
    dup2(null_device, 0);
    dup2(null_device, 1);
    dup2(null_device, 2);
    execve(command.argv[0], command.argv.data(), environ);
    _exit(127);
  }
  rusage usage = {};
  if (!reap(child, usage)) return false;
  command.kibibytes.push_back(usage.ru_maxrss);
  return true;
}

template <class T>
T median(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || std::string_view(argv[2]) != "--") {
    std::fprintf(stderr,
                 "usage: spawn_measure RUNS -- COMMAND [ARGS...] [-- COMMAND [ARGS...]]...\n");
    return 2;
  }
  const long runs = std::strtol(argv[1], nullptr, 10);
  if (runs <= 0) {
    std::fprintf(stderr, "spawn_measure: RUNS must be a positive number\n");
    return 2;
  }
  std::vector<Command> commands;
  for (int i = 2; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--") {
      commands.emplace_back();
      continue;
    }
    commands.back().argv.push_back(argv[i]);
  }
  for (Command& command : commands) {
    if (command.argv.empty()) {
      std::fprintf(stderr, "spawn_measure: an empty command\n");
      return 2;
    }
    command.argv.push_back(nullptr);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

  // A few unmeasured rounds first, to bring the binaries into the page cache.
  const long warmup = std::max(1L, runs / 10);
  for (long round = 0; round < warmup + runs; ++round) {
    for (Command& command : commands) {
      if (!timed_run(command, actions)) return 2;
      if (round < warmup) command.nanoseconds.pop_back();
    }
  }
  posix_spawn_file_actions_destroy(&actions);

  const int null_device = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_device < 0) {
    std::perror("spawn_measure: /dev/null");
    return 2;
  }
  const long memory_runs = std::min(runs, 51L);
  for (long round = 0; round < memory_runs; ++round) {
    for (Command& command : commands) {
      if (!memory_run(command, null_device)) return 2;
    }
  }

  for (const Command& command : commands) {
    std::printf("%lld %ld\n", median(command.nanoseconds), median(command.kibibytes));
  }
  return 0;
}
