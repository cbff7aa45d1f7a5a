// Fork and exec of the program under test, with every inherited property set on purpose.
#include "child.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

namespace tarvel::process_test {
namespace {

[[noreturn]] void throw_os_error(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Above every signal number of the systems we know: Linux's go to 64, FreeBSD's to 128.
constexpr int k_signal_number_bound = 129;

// The test process has one thread, so no child can start between a call that opens a
// descriptor and the fcntl that marks it close-on-exec.
void close_on_exec(int descriptor) {
  if (::fcntl(descriptor, F_SETFD, FD_CLOEXEC) != 0) throw_os_error("F_SETFD");
}

// Everything the child needs between fork and exec, prepared beforehand: there it may only
// call async-signal-safe functions.
struct Plan {
  const char* binary;
  char* const* argv;
  char* const* envp;
  int source[3];  // descriptor to place on 0, 1 and 2, or -1 to leave it closed
  int report;     // write end of the exec report pipe
  const int* ignored;
  std::size_t ignored_count;
  const int* blocked;
  std::size_t blocked_count;
  bool limit_open_files;
  rlim_t open_file_limit;
  bool limit_file_size;
  rlim_t file_size_limit;
  bool own_process_group;
};

[[noreturn]] void fail_in_child(int report) noexcept {
  const int error = errno;
  (void)!::write(report, &error, sizeof error);
  ::_exit(127);
}

// Nothing the test process holds may reach the program: what it opens depends on which
// descriptor numbers are free.
void close_everything_else_on_exec() noexcept {
#ifdef CLOSE_RANGE_CLOEXEC
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
  rlimit limit{};
  rlim_t last = 65536;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < last) last = limit.rlim_cur;
  for (int descriptor = 3; static_cast<rlim_t>(descriptor) < last; ++descriptor) {
    (void)::fcntl(descriptor, F_SETFD, FD_CLOEXEC);
  }
}

[[noreturn]] void become_program(const Plan& plan) noexcept {
  if (plan.own_process_group && ::setpgid(0, 0) != 0) ::_exit(127);
  // Copies above the standard numbers first, so that placing one cannot clobber another.
  const int report = ::fcntl(plan.report, F_DUPFD_CLOEXEC, 3);
  if (report < 0) ::_exit(127);
  int copies[3] = {-1, -1, -1};
  for (int slot = 0; slot < 3; ++slot) {
    if (plan.source[slot] < 0) continue;
    copies[slot] = ::fcntl(plan.source[slot], F_DUPFD_CLOEXEC, 3);
    if (copies[slot] < 0) fail_in_child(report);
  }
  for (int slot = 0; slot < 3; ++slot) {
    if (copies[slot] < 0) {
      (void)::close(slot);
    } else if (::dup2(copies[slot], slot) < 0) {
      fail_in_child(report);
    }
  }
  close_everything_else_on_exec();

  sigset_t mask;
  sigemptyset(&mask);
  for (std::size_t i = 0; i < plan.blocked_count; ++i) sigaddset(&mask, plan.blocked[i]);
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  // NSIG is not POSIX; past the last signal, sigaction fails and changes nothing.
  for (int number = 1; number < k_signal_number_bound; ++number) {
    if (number != SIGKILL && number != SIGSTOP) (void)::sigaction(number, &action, nullptr);
  }
  // The program's own ignore of SIGPIPE at start-up is under test: it must not be inherited.
  if (::sigaction(SIGPIPE, &action, nullptr) != 0) fail_in_child(report);
  action.sa_handler = SIG_IGN;
  for (std::size_t i = 0; i < plan.ignored_count; ++i) {
    if (::sigaction(plan.ignored[i], &action, nullptr) != 0) fail_in_child(report);
  }

  if (plan.limit_open_files) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) fail_in_child(report);
    limit.rlim_cur = plan.open_file_limit;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) fail_in_child(report);
  }
  if (plan.limit_file_size) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) fail_in_child(report);
    limit.rlim_cur = plan.file_size_limit;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) fail_in_child(report);
  }

  // Last, so that nothing above runs with the signals blocked.
  if (::sigprocmask(SIG_SETMASK, &mask, nullptr) != 0) fail_in_child(report);
  ::execve(plan.binary, plan.argv, plan.envp);
  fail_in_child(report);
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

bool read_into(int descriptor, std::string& bytes) {
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
    if (count > 0) {
      bytes.append(buffer, static_cast<std::size_t>(count));
      return true;
    }
    if (count == 0) return false;
    if (errno != EINTR) throw_os_error("read");
  }
}

// A /proc file of a few kilobytes at most; none when it cannot be read.
std::optional<std::string> read_proc_file(const std::string& path) {
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return std::nullopt;
  char buffer[4096];
  const ssize_t count = ::read(file.get(), buffer, sizeof buffer - 1);
  if (count < 0) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(count));
}

}  // namespace

Pipe make_pipe() {
  int ends[2];
  if (::pipe(ends) != 0) throw_os_error("pipe");
  Pipe pipe{Fd(ends[0]), Fd(ends[1])};
  close_on_exec(ends[0]);
  close_on_exec(ends[1]);
  return pipe;
}

void shrink_to_one_page([[maybe_unused]] const Fd& write_end) {
#ifdef F_SETPIPE_SZ
  if (::fcntl(write_end.get(), F_SETPIPE_SZ, static_cast<int>(::sysconf(_SC_PAGESIZE))) < 0)
    throw_os_error("F_SETPIPE_SZ");
#endif
}

std::string fill(const Fd& write_end, bool leave_non_blocking) {
  const int flags = ::fcntl(write_end.get(), F_GETFL);
  if (flags < 0 || ::fcntl(write_end.get(), F_SETFL, flags | O_NONBLOCK) != 0)
    throw_os_error("F_SETFL");
  // A repeating alphabet, so that bytes out of place are easy to see in a failure message.
  std::string chunk(4096, '\0');
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>('a' + i % 26);
  std::string written;
  for (;;) {
    const std::size_t offset = written.size() % 26;
    const ssize_t count = ::write(write_end.get(), chunk.data() + offset, chunk.size() - offset);
    if (count > 0) {
      written.append(chunk.data() + offset, static_cast<std::size_t>(count));
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && errno == EAGAIN) break;
    throw_os_error("write");
  }
  if (!leave_non_blocking && ::fcntl(write_end.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    throw_os_error("F_SETFL");
  }
  return written;
}

std::string read_to_end(const Fd& descriptor) {
  std::string bytes;
  while (read_into(descriptor.get(), bytes)) {
  }
  return bytes;
}

void write_all(int descriptor, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t count = ::write(descriptor, bytes.data() + done, bytes.size() - done);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) throw_os_error("write");
    done += static_cast<std::size_t>(count);
  }
}

std::string patterned_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  unsigned state = 12345;
  for (char& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<char>(state >> 16);
  }
  return bytes;
}

TemporaryFile::TemporaryFile() {
  const char* directory = std::getenv("TMPDIR");
  std::string pattern =
      std::string(directory != nullptr && *directory != '\0' ? directory : "/tmp") +
      "/tarvel-process-test-XXXXXX";
  descriptor_.reset(::mkstemp(pattern.data()));
  if (!descriptor_.valid()) throw_os_error("mkstemp");
  close_on_exec(descriptor_.get());
  path_ = std::move(pattern);
}

TemporaryFile::~TemporaryFile() { (void)::unlink(path_.c_str()); }

std::string TemporaryFile::contents() const {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t count =
        ::pread(descriptor_.get(), buffer, sizeof buffer, static_cast<off_t>(bytes.size()));
    if (count > 0) {
      bytes.append(buffer, static_cast<std::size_t>(count));
    } else if (count == 0) {
      return bytes;
    } else if (errno != EINTR) {
      throw_os_error("pread");
    }
  }
}

Fd open_path_handle() {
#ifdef O_PATH
  Fd handle(::open("/", O_PATH | O_CLOEXEC));
  if (!handle.valid()) throw_os_error("open O_PATH");
  return handle;
#else
  throw std::logic_error("this system has no path handles (O_PATH)");
#endif
}

RefusedOutput refuse_output(Spawn& spawn, RefusingOutput kind) {
  RefusedOutput refused;
  switch (kind) {
    case RefusingOutput::reader_gone:
      refused.pipe = make_pipe();
      refused.pipe.read.reset();
      spawn.out = Slot::from(refused.pipe.write);
      break;
    case RefusingOutput::device_full:
      spawn.out = Slot::file("/dev/full");
      break;
    case RefusingOutput::full_non_blocking_pipe:
      refused.pipe = make_pipe();
      shrink_to_one_page(refused.pipe.write);
      refused.filler = fill(refused.pipe.write, /*leave_non_blocking=*/true);
      spawn.out = Slot::from(refused.pipe.write);
      break;
  }
  return refused;
}

std::string describe(const Ending& ending) {
  if (!ending.signalled) return "exit " + std::to_string(ending.value);
  // The signals a child of these tests can end by; any other shows as its number.
  static constexpr std::pair<int, const char*> k_names[] = {
      {SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"},   {SIGFPE, "SIGFPE"},   {SIGHUP, "SIGHUP"},
      {SIGILL, "SIGILL"},   {SIGINT, "SIGINT"},   {SIGKILL, "SIGKILL"}, {SIGPIPE, "SIGPIPE"},
      {SIGSEGV, "SIGSEGV"}, {SIGTERM, "SIGTERM"}, {SIGTRAP, "SIGTRAP"}, {SIGXFSZ, "SIGXFSZ"},
  };
  for (const auto& [number, name] : k_names) {
    if (number == ending.value) return std::string("killed by ") + name;
  }
  return "killed by signal " + std::to_string(ending.value);
}

void PrintTo(const Ending& ending, std::ostream* stream) { *stream << describe(ending); }

Child::Child(const Spawn& spawn) {
  std::vector<std::string> argv = spawn.argv;
  std::vector<std::string> environment = spawn.environment;
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name))
      environment.push_back(std::string(name) + "=" + value);
  }
  const std::vector<char*> argv_pointers = pointers_to(argv);
  const std::vector<char*> environment_pointers = pointers_to(environment);

  Fd opened[3];
  Pipe captured[3];
  int source[3] = {-1, -1, -1};
  const Slot* slots[3] = {&spawn.in, &spawn.out, &spawn.err};
  for (int slot = 0; slot < 3; ++slot) {
    const Slot& how = *slots[slot];
    switch (how.kind) {
      case Slot::Kind::capture:
        if (slot == 0) throw std::invalid_argument("stdin cannot be captured");
        captured[slot] = make_pipe();
        source[slot] = captured[slot].write.get();
        break;
      case Slot::Kind::file:
        opened[slot].reset(::open(how.path.c_str(), O_RDWR | O_CLOEXEC));
        if (!opened[slot].valid()) throw_os_error(how.path.c_str());
        source[slot] = opened[slot].get();
        break;
      case Slot::Kind::closed:
        break;
      case Slot::Kind::descriptor:
        source[slot] = how.descriptor;
        break;
      case Slot::Kind::same_as_stdout:
        if (slot != 2 || source[1] < 0)
          throw std::invalid_argument("only stderr can share an open stdout");
        source[slot] = source[1];
        break;
    }
  }

  Pipe report = make_pipe();
  const Plan plan{spawn.binary.c_str(),
                  argv_pointers.data(),
                  environment_pointers.data(),
                  {source[0], source[1], source[2]},
                  report.write.get(),
                  spawn.ignored_signals.data(),
                  spawn.ignored_signals.size(),
                  spawn.blocked_signals.data(),
                  spawn.blocked_signals.size(),
                  spawn.open_file_limit.has_value(),
                  spawn.open_file_limit.value_or(0),
                  spawn.file_size_limit.has_value(),
                  spawn.file_size_limit.value_or(0),
                  spawn.own_process_group};
  pid_ = ::fork();
  if (pid_ < 0) throw_os_error("fork");
  if (pid_ == 0) become_program(plan);

  // The child holds the write ends now; end of file on them must mean the child is done.
  report.write.reset();
  out_ = std::move(captured[1].read);
  err_ = std::move(captured[2].read);
  for (Pipe& pipe : captured) pipe.write.reset();

  // The report pipe closes at a successful exec and carries errno otherwise.
  int error = 0;
  ssize_t count;
  do {
    count = ::read(report.read.get(), &error, sizeof error);
  } while (count < 0 && errno == EINTR);
  if (count != 0) {
    (void)finish();
    throw std::system_error(count > 0 ? error : errno, std::generic_category(),
                            "starting " + spawn.binary);
  }
}

Child::~Child() {
  if (reaped_ || pid_ <= 0) return;
  (void)::kill(pid_, SIGKILL);
  int status;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

bool Child::has_ended() const {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    throw_os_error("waitid");
  }
  return info.si_pid != 0;
}

Outcome Child::finish() {
  Outcome outcome;
  // Both pipes at once: a child that fills one while the test waits on the other would hang.
  while (out_.valid() || err_.valid()) {
    pollfd ready[2];
    nfds_t count = 0;
    if (out_.valid()) ready[count++] = {out_.get(), POLLIN, 0};
    if (err_.valid()) ready[count++] = {err_.get(), POLLIN, 0};
    if (::poll(ready, count, -1) < 0) {
      if (errno == EINTR) continue;
      throw_os_error("poll");
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (ready[i].revents == 0) continue;
      const bool is_out = ready[i].fd == out_.get();
      if (!read_into(ready[i].fd, is_out ? outcome.out : outcome.err))
        (is_out ? out_ : err_).reset();
    }
  }
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) throw_os_error("waitpid");
  }
  reaped_ = true;
  outcome.ending = WIFSIGNALED(status) ? Ending::killed_by(WTERMSIG(status))
                                       : Ending::exited(WEXITSTATUS(status));
  return outcome;
}

Outcome run(const Spawn& spawn) { return Child(spawn).finish(); }

namespace {

// Asleep, not merely off the processor: a task preempted in a signal handler or on its way
// out still shows the registers of the write it was in.
bool sleeping(const std::string& proc) {
  const auto stat = read_proc_file(proc + "/stat");
  if (!stat) return false;
  const std::size_t name_end = stat->rfind(')');
  return name_end != std::string::npos && stat->compare(name_end, 3, ") S") == 0;
}

// Whether /proc/PID/syscall names calls by this target's numbers, read while this very read
// is in progress. It does not under an emulator of another machine (qemu-user), where it
// shows the host's calls; the kernel function a task sleeps in still tells there.
bool call_numbers_are_the_targets() {
  static const bool same = [] {
    const auto state = read_proc_file("/proc/self/syscall");
    if (!state) return false;
    char* end = nullptr;
    const long number = std::strtol(state->c_str(), &end, 10);
    return end != state->c_str() && number == SYS_read;
  }();
  return same;
}

// The call a sleeping task is in, by its number, or nothing when that cannot be read.
std::optional<std::string> call_state(const std::string& proc) {
  if (!call_numbers_are_the_targets()) return std::nullopt;
  return read_proc_file(proc + "/syscall");
}

bool blocked_in_write(const std::string& proc, int descriptor) {
  if (!sleeping(proc)) return false;
  // "running" while on a processor; otherwise the call number and its arguments in hex.
  if (const auto state = call_state(proc)) {
    char* end = nullptr;
    const long number = std::strtol(state->c_str(), &end, 10);
    return end != state->c_str() && number == SYS_write &&
           std::strtol(end, nullptr, 16) == static_cast<long>(descriptor);
  }
  // Without a readable call state, the kernel function it sleeps in tells as much.
  const auto channel = read_proc_file(proc + "/wchan");
  return channel && channel->find("pipe_write") != std::string::npos;
}

// The calls the reactor's wait may reach the kernel as, by the target's own numbers: a C
// library may use a newer call in place of the one the reactor makes, and some targets
// (aarch64) have only the newer one.
bool is_reactor_wait([[maybe_unused]] long number) {
#ifdef TARVEL_REACTOR_EPOLL
#ifdef SYS_epoll_wait
  if (number == SYS_epoll_wait) return true;
#endif
#ifdef SYS_epoll_pwait
  if (number == SYS_epoll_pwait) return true;
#endif
#ifdef SYS_epoll_pwait2
  if (number == SYS_epoll_pwait2) return true;
#endif
#else
#ifdef SYS_poll
  if (number == SYS_poll) return true;
#endif
#ifdef SYS_ppoll
  if (number == SYS_ppoll) return true;
#endif
#ifdef SYS_ppoll_time64
  if (number == SYS_ppoll_time64) return true;
#endif
#endif
  return false;
}

// The kernel function the reactor's wait sleeps in: ep_poll, or do_poll and its helpers.
bool is_reactor_wait_channel(const std::string& channel) {
  const bool epoll =
      channel.find("ep_poll") != std::string::npos || channel.find("epoll") != std::string::npos;
#ifdef TARVEL_REACTOR_EPOLL
  return epoll;
#else
  return !epoll && channel.find("poll") != std::string::npos;
#endif
}

bool blocked_in_reactor_wait(const std::string& proc) {
  if (!sleeping(proc)) return false;
  if (const auto state = call_state(proc)) {
    char* end = nullptr;
    const long number = std::strtol(state->c_str(), &end, 10);
    return end != state->c_str() && is_reactor_wait(number);
  }
  const auto channel = read_proc_file(proc + "/wchan");
  return channel && is_reactor_wait_channel(*channel);
}

// Every call a wait for readiness may reach the kernel as, with where its timeout lies among
// the arguments and what it is when there is none: -1 milliseconds, or a null pointer.
struct ReadinessWait {
  long number;
  std::size_t timeout_argument;
  bool null_pointer;
};

// The timeout of the wait for readiness a task is in, as its call was given it: a number of
// milliseconds (-1 for none), or, for a call that takes a pointer, only whether it has one.
struct WaitTimeout {
  bool none;
  std::optional<long> milliseconds;  // where the call takes the number itself
};

// Nothing when the call cannot be read from /proc, or is no wait for readiness.
std::optional<WaitTimeout> readiness_wait_timeout(const std::string& proc) {
  static const std::vector<ReadinessWait> waits = [] {
    std::vector<ReadinessWait> known;
#ifdef SYS_poll
    known.push_back({SYS_poll, 2, false});
#endif
#ifdef SYS_ppoll
    known.push_back({SYS_ppoll, 2, true});
#endif
#ifdef SYS_epoll_wait
    known.push_back({SYS_epoll_wait, 3, false});
#endif
#ifdef SYS_epoll_pwait
    known.push_back({SYS_epoll_pwait, 3, false});
#endif
    return known;
  }();
  const auto state = call_state(proc);
  if (!state) return std::nullopt;
  std::istringstream fields(*state);
  long number = -1;
  fields >> number;
  std::vector<unsigned long long> arguments;
  std::string word;
  while (fields >> word && arguments.size() < 6) {
    arguments.push_back(std::strtoull(word.c_str(), nullptr, 16));
  }
  for (const ReadinessWait& wait : waits) {
    if (wait.number != number || arguments.size() <= wait.timeout_argument) continue;
    const unsigned long long timeout = arguments[wait.timeout_argument];
    if (wait.null_pointer) return WaitTimeout{timeout == 0, std::nullopt};
    // An int, however wide the register it came in.
    const long milliseconds = static_cast<int>(timeout & 0xFFFFFFFFu);
    return WaitTimeout{milliseconds == -1, milliseconds};
  }
  return std::nullopt;
}

bool blocked_without_timeout(const std::string& proc) {
  if (!sleeping(proc)) return false;
  if (call_state(proc)) {
    const auto timeout = readiness_wait_timeout(proc);
    return timeout && timeout->none;
  }
  const auto channel = read_proc_file(proc + "/wchan");
  return channel && channel->find("poll") != std::string::npos;
}

bool blocked_with_timeout_between(const std::string& proc, long least, long most) {
  if (!sleeping(proc)) return false;
  if (call_state(proc)) {
    const auto timeout = readiness_wait_timeout(proc);
    if (!timeout || timeout->none) return false;
    return !timeout->milliseconds ||
           (*timeout->milliseconds >= least && *timeout->milliseconds <= most);
  }
  return blocked_in_reactor_wait(proc);
}

// The signals the process has a handler for, from its caught set.
bool catching(const std::string& proc, const std::vector<int>& signals) {
  const auto status = read_proc_file(proc + "/status");
  if (!status) return false;
  const std::size_t at = status->find("\nSigCgt:");
  if (at == std::string::npos) return false;
  const unsigned long long caught = std::strtoull(status->c_str() + at + 8, nullptr, 16);
  for (const int number : signals) {
    if ((caught & (1ULL << (number - 1))) == 0) return false;
  }
  return true;
}

// Signals sent to the process or to its thread that it has not taken yet.
bool signals_pending(const std::string& proc) {
  const auto status = read_proc_file(proc + "/status");
  if (!status) return true;
  for (const char* field : {"\nSigPnd:", "\nShdPnd:"}) {
    const std::size_t at = status->find(field);
    if (at == std::string::npos) return true;
    if (std::strtoull(status->c_str() + at + std::strlen(field), nullptr, 16) != 0) return true;
  }
  return false;
}

// A bound for a wait that normally takes microseconds; reaching it is a failure, not a result.
template <typename Done>
bool spin_until(Done done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < give_up) {
    if (done()) return true;
    ::sched_yield();
  }
  return false;
}

}  // namespace

bool wait_until_blocked_in_write(const Child& child, int descriptor) {
  const std::string proc = "/proc/" + std::to_string(child.pid());
  bool blocked = false;
  spin_until([&] { return child.has_ended() || (blocked = blocked_in_write(proc, descriptor)); });
  return blocked;
}

bool wait_until_blocked_in_write_or_reactor_wait(const Child& child, int descriptor) {
  const std::string proc = "/proc/" + std::to_string(child.pid());
  bool blocked = false;
  spin_until([&] {
    return child.has_ended() ||
           (blocked = blocked_in_write(proc, descriptor) || blocked_in_reactor_wait(proc));
  });
  return blocked;
}

bool wait_until_blocked_in_reactor_wait(const Child& child) {
  const std::string proc = "/proc/" + std::to_string(child.pid());
  bool blocked = false;
  spin_until([&] { return child.has_ended() || (blocked = blocked_in_reactor_wait(proc)); });
  return blocked;
}

bool wait_until_waiting_without_timeout(const Child& child) {
  const std::string proc = "/proc/" + std::to_string(child.pid());
  bool waiting = false;
  spin_until([&] { return child.has_ended() || (waiting = blocked_without_timeout(proc)); });
  return waiting;
}

bool wait_until_waiting_with_timeout_between(const Child& child, long least, long most) {
  const std::string proc = "/proc/" + std::to_string(child.pid());
  bool waiting = false;
  spin_until([&] {
    return child.has_ended() || (waiting = blocked_with_timeout_between(proc, least, most));
  });
  return waiting;
}

std::optional<pid_t> wait_for_first_child_of(pid_t parent) {
  const std::string list =
      "/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children";
  long first = 0;
  spin_until([&] {
    const auto children = read_proc_file(list);
    first = children ? std::strtol(children->c_str(), nullptr, 10) : 0;
    return first > 0;
  });
  if (first <= 0) return std::nullopt;
  return static_cast<pid_t>(first);
}

bool wait_until_stopped(pid_t process) {
  const std::string proc = "/proc/" + std::to_string(process) + "/stat";
  return spin_until([&] {
    const auto stat = read_proc_file(proc);
    if (!stat) return false;
    const std::size_t name_end = stat->rfind(')');
    return name_end != std::string::npos && name_end + 2 < stat->size() &&
           (stat->at(name_end + 2) == 'T' || stat->at(name_end + 2) == 't');
  });
}

std::optional<Terminal> open_terminal(bool raw) {
  Fd controller(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!controller.valid() || ::grantpt(controller.get()) != 0 ||
      ::unlockpt(controller.get()) != 0) {
    return std::nullopt;
  }
  const char* name = ::ptsname(controller.get());
  if (name == nullptr) return std::nullopt;
  Fd device(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!device.valid()) return std::nullopt;
  if (raw) {
    termios mode{};
    if (::tcgetattr(device.get(), &mode) != 0) return std::nullopt;
    ::cfmakeraw(&mode);
    if (::tcsetattr(device.get(), TCSANOW, &mode) != 0) return std::nullopt;
  }
  return Terminal{std::move(controller), std::move(device)};
}

std::optional<std::string> why_child_states_are_hidden() {
  const auto stat = read_proc_file("/proc/self/stat");
  if (!stat || stat->find(") R") == std::string::npos) {
    return "this system has no /proc/PID/stat laid out as Linux's, which shows whether a "
           "child is blocked";
  }
  if (!call_numbers_are_the_targets() && !read_proc_file("/proc/self/wchan")) {
    return "this kernel shows neither /proc/PID/syscall by this machine's call numbers nor "
           "/proc/PID/wchan, which tell the call a child is blocked in";
  }
  return std::nullopt;
}

bool wait_until_ended(const Child& child) {
  return spin_until([&] { return child.has_ended(); });
}

bool wait_until_catching(const Child& child, const std::vector<int>& signals) {
  const std::string proc = "/proc/" + std::to_string(child.pid());
  bool caught = false;
  spin_until([&] { return child.has_ended() || (caught = catching(proc, signals)); });
  return caught;
}

Settled wait_until_settled(const Child& child, int descriptor) {
  const std::string proc = "/proc/" + std::to_string(child.pid());
  Settled settled = Settled::neither;
  spin_until([&] {
    if (child.has_ended()) {
      settled = Settled::ended;
    } else if (!signals_pending(proc) && blocked_in_write(proc, descriptor)) {
      settled = Settled::blocked_again;
    }
    return settled != Settled::neither;
  });
  return settled;
}

std::string escaped(const std::string& bytes) {
  std::string text;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      text += "\\n";
    } else if (c == '\\') {
      text += "\\\\";
    } else if (byte < 0x20 || byte >= 0x7f) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", byte);
      text += hex;
    } else {
      text += c;
    }
  }
  return text;
}

}  // namespace tarvel::process_test
