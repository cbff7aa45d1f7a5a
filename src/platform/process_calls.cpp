#include "platform/process_calls.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <initializer_list>
#include <string>

#ifdef TARVEL_HAVE_PIDFD_OPEN
#include <sys/syscall.h>
#endif
#ifdef TARVEL_HAVE_CHILD_SUBREAPER
#include <sys/prctl.h>
#endif

namespace tarvel::platform {

int open_process_handle([[maybe_unused]] pid_t pid) noexcept {
#ifdef TARVEL_HAVE_PIDFD_OPEN
  // Close-on-exec by itself; a kernel older than the call answers ENOSYS.
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  errno = ENOSYS;
  return -1;
#endif
}

namespace {

void mark_close_on_exec(int number) noexcept {
  const int flags = ::fcntl(number, F_GETFD);
  if (flags >= 0 && (flags & FD_CLOEXEC) == 0) (void)::fcntl(number, F_SETFD, flags | FD_CLOEXEC);
}

// The descriptors the listing of /dev/fd shows (on Linux, /proc/self/fd is the same), marked
// as they are found, which is safe: a mark opens nothing and closes nothing. A listing is
// believed only if it shows the descriptor that reads it: some systems show just the three
// standard descriptors there unless a file system is mounted on it. False when there is no
// listing to believe.
bool mark_listed_from(int lowest) noexcept {
  for (const char* name : {"/dev/fd", "/proc/self/fd"}) {
    DIR* directory = ::opendir(name);
    if (directory == nullptr) continue;
    const int own = ::dirfd(directory);
    bool saw_own = false;
    while (const dirent* entry = ::readdir(directory)) {
      char* end = nullptr;
      const long number = std::strtol(entry->d_name, &end, 10);
      if (end == entry->d_name || *end != '\0') continue;
      if (number == own) {
        saw_own = true;
      } else if (number >= lowest) {
        mark_close_on_exec(static_cast<int>(number));
      }
    }
    ::closedir(directory);
    if (saw_own) return true;
  }
  return false;
}

}  // namespace

void mark_close_on_exec_from(int lowest) noexcept {
  if (mark_listed_from(lowest)) return;
  // Only POSIX calls: every number below the limit.
  constexpr rlim_t k_most = 65536;
  rlimit limit{};
  rlim_t end = k_most;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < end) end = limit.rlim_cur;
  for (int number = lowest; static_cast<rlim_t>(number) < end; ++number) mark_close_on_exec(number);
}

int close_from_in_child([[maybe_unused]] posix_spawn_file_actions_t* actions, int lowest) noexcept {
#ifdef TARVEL_HAVE_SPAWN_CLOSEFROM
  return ::posix_spawn_file_actions_addclosefrom_np(actions, lowest);
#else
  mark_close_on_exec_from(lowest);
  return 0;
#endif
}

bool become_child_subreaper() noexcept {
#ifdef TARVEL_HAVE_CHILD_SUBREAPER
  return ::prctl(PR_SET_CHILD_SUBREAPER, 1UL, 0UL, 0UL, 0UL) == 0;
#else
  return false;
#endif
}

bool list_children(std::vector<pid_t>& children) {
  children.clear();
  const std::string path = "/proc/self/task/" + std::to_string(::getpid()) + "/children";
  const int listing = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (listing < 0) return false;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(listing, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  (void)::close(listing);
  pid_t number = 0;
  bool in_number = false;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      number = number * 10 + (c - '0');
      in_number = true;
    } else if (in_number) {
      children.push_back(number);
      number = 0;
      in_number = false;
    }
  }
  if (in_number) children.push_back(number);
  return true;
}

}  // namespace tarvel::platform
