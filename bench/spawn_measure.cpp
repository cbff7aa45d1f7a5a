// Start-up measurements for bench/startup.sh: runs each given command many times and
// prints per command the median wall time of one start-to-exit run and the peak resident
// memory of the program's own image.
//
// Usage: spawn_measure RUNS -- COMMAND [ARGS...] [-- COMMAND [ARGS...]]...
// Each command runs with standard input, output and error on the null device, so the
// terminal costs nothing. The runs go in rounds, and every round runs each command once
// in a freshly shuffled order: a change in the machine's load, or a command that warms a
// cache for the one after it, then hits every command alike.
// Output: one line "NANOSECONDS PEAK_KIB ANON_KIB FILE_KIB SHMEM_KIB" per command, in the
// order given: the median wall time, then the kernel's high-water mark of the resident
// set (VmHWM) and its anonymous, file-backed and shared-memory parts, all read when the
// program exits, from the run whose peak is the median. Exit status 2 on a usage error or
// a command that could not be started or traced.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

// What /proc/PID/status says about the resident set, in KiB.
struct Memory {
  long peak = -1;   // VmHWM
  long anon = -1;   // RssAnon
  long file = -1;   // RssFile
  long shmem = -1;  // RssShmem
};

struct Command {
  std::vector<char*> argv;
  std::vector<long long> nanoseconds;
  std::vector<Memory> memory;
};

long long now_ns() {
  timespec now = {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

bool wait_for(pid_t child, int& status) {
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      std::perror("spawn_measure: waitpid");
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
  int status = 0;
  if (!wait_for(child, status)) return false;
  command.nanoseconds.push_back(now_ns() - start);
  return true;
}

bool read_memory(pid_t child, Memory& memory) {
  const std::string path = "/proc/" + std::to_string(child) + "/status";
  std::FILE* status = std::fopen(path.c_str(), "r");
  if (status == nullptr) {
    std::fprintf(stderr, "spawn_measure: %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  char line[256];
  while (std::fgets(line, sizeof line, status) != nullptr) {
    std::sscanf(line, "VmHWM: %ld", &memory.peak);
    std::sscanf(line, "RssAnon: %ld", &memory.anon);
    std::sscanf(line, "RssFile: %ld", &memory.file);
    std::sscanf(line, "RssShmem: %ld", &memory.shmem);
  }
  std::fclose(status);
  if (memory.peak < 0 || memory.anon < 0 || memory.file < 0 || memory.shmem < 0) {
    std::fprintf(stderr, "spawn_measure: %s lacks VmHWM or an Rss line\n", path.c_str());
    return false;
  }
  return true;
}

bool ptrace_continue(pid_t child, int signal_number) {
  // ptrace takes the signal to deliver in its pointer argument.
  void* const data = reinterpret_cast<void*>(long{signal_number});  // NOLINT(*-int-to-ptr)
  if (ptrace(PTRACE_CONT, child, nullptr, data) == 0) return true;
  std::perror("spawn_measure: PTRACE_CONT");
  return false;
}

// A memory run. The peak the kernel reports for a reaped child (ru_maxrss) also covers
// the image the exec replaced, the parent's copy. So the child runs traced and stops on
// its way out, before its memory is released, where /proc/PID/status holds the peak of
// the program's own image.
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
    // The stop lets the parent ask for the exec and exit stops before the exec happens.
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0 || raise(SIGSTOP) != 0) _exit(126);
    execve(command.argv[0], command.argv.data(), environ);
    _exit(127);
  }
  int status = 0;
  if (!wait_for(child, status)) return false;
  if (!WIFSTOPPED(status)) {
    std::fprintf(stderr, "spawn_measure: %s cannot be traced (ptrace refused?)\n", command.argv[0]);
    return false;
  }
  const long options = PTRACE_O_TRACEEXEC | PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL;
  // ptrace takes the options in its pointer argument.
  if (ptrace(PTRACE_SETOPTIONS, child, nullptr,
             reinterpret_cast<void*>(options)) != 0) {  // NOLINT(performance-no-int-to-ptr)
    std::perror("spawn_measure: PTRACE_SETOPTIONS");
    kill(child, SIGKILL);
    (void)wait_for(child, status);
    return false;
  }
  bool executed = false;
  Memory memory;
  bool read = false;
  int next_signal = 0;  // the initial SIGSTOP is swallowed
  for (;;) {
    if (!ptrace_continue(child, next_signal)) return false;
    if (!wait_for(child, status)) return false;
    if (!WIFSTOPPED(status)) break;
    next_signal = 0;
    const int event = status >> 16;
    if (event == PTRACE_EVENT_EXEC) {
      executed = true;
    } else if (event == PTRACE_EVENT_EXIT) {
      if (executed && !read_memory(child, memory)) {
        kill(child, SIGKILL);
        (void)wait_for(child, status);
        return false;
      }
      read = executed;
    } else if (event == 0) {
      next_signal = WSTOPSIG(status);  // the program's own signal, delivered as it would be
    }
  }
  if (!executed || !read) {
    std::fprintf(stderr, "spawn_measure: cannot start %s\n", command.argv[0]);
    return false;
  }
  command.memory.push_back(memory);
  return true;
}

long long median(std::vector<long long> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

Memory median(std::vector<Memory> values) {
  std::sort(values.begin(), values.end(),
            [](const Memory& a, const Memory& b) { return a.peak < b.peak; });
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

  std::vector<Command*> order;
  order.reserve(commands.size());
  for (Command& command : commands) order.push_back(&command);
  std::mt19937 random(std::random_device{}());

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // A few unmeasured rounds first, to bring the binaries into the page cache.
  const long warmup = std::max(1L, runs / 10);
  for (long round = 0; round < warmup + runs; ++round) {
    std::shuffle(order.begin(), order.end(), random);
    for (Command* command : order) {
      if (!timed_run(*command, actions)) return 2;
      if (round < warmup) command->nanoseconds.pop_back();
    }
  }
  posix_spawn_file_actions_destroy(&actions);

  const int null_device = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_device < 0) {
    std::perror("spawn_measure: /dev/null");
    return 2;
  }
  // The peak barely moves between runs; a few dozen show it.
  const long memory_runs = std::min(runs, 51L);
  for (long round = 0; round < memory_runs; ++round) {
    std::shuffle(order.begin(), order.end(), random);
    for (Command* command : order) {
      if (!memory_run(*command, null_device)) return 2;
    }
  }

  for (const Command& command : commands) {
    const Memory memory = median(command.memory);
    std::printf("%lld %ld %ld %ld %ld\n", median(command.nanoseconds), memory.peak, memory.anon,
                memory.file, memory.shmem);
  }
  return 0;
}
