#include "signal/child_roster.h"

#include <sys/wait.h>

#include <array>
#include <atomic>
#include <cerrno>

namespace tarvel::child_roster {
namespace {

static_assert(std::atomic<pid_t>::is_always_lock_free);

// A slot is published by its number, written last, and freed by clearing the number first,
// so a handler sees a whole entry or none.
struct Entry {
  std::atomic<pid_t> pid{0};  // 0: free
  std::atomic<bool> own_group{false};
  std::atomic<bool> reaped{false};
};

constinit std::array<Entry, k_capacity> g_entries{};
// One past the highest slot ever used, so a scan stops early.
constinit std::atomic<std::size_t> g_used{0};
constinit std::atomic<int> g_open_registries{0};
// Children started while the roster was full: the handler cannot tell them from orphans, so
// it reaps nothing while one may still be unreaped.
constinit std::atomic<int> g_left_off{0};
constinit bool g_installed = false;
constinit bool g_reaps_orphans = false;
constinit struct sigaction g_previous_child_action = {};

void fill_blocked(sigset_t& set) noexcept {
  sigemptyset(&set);
  for (const int number : {SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT}) sigaddset(&set, number);
}

bool on_roster(pid_t pid) noexcept {
  const std::size_t used = g_used.load();
  for (std::size_t index = 0; index < used; ++index) {
    const Entry& entry = g_entries[index];
    if (entry.pid.load() == pid && !entry.reaped.load()) return true;
  }
  return false;
}

// The entry of that number whose child is unreaped before one whose group alone is left.
Entry* find(pid_t pid) noexcept {
  Entry* found = nullptr;
  const std::size_t used = g_used.load();
  for (std::size_t index = 0; index < used; ++index) {
    Entry& entry = g_entries[index];
    if (entry.pid.load() != pid) continue;
    if (!entry.reaped.load()) return &entry;
    found = &entry;
  }
  return found;
}

extern "C" void on_child_signal(int number, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  // Chained first, as the signal facility chains: it only records the delivery.
  const struct sigaction& previous = g_previous_child_action;
  if ((previous.sa_flags & SA_SIGINFO) != 0) {
    if (previous.sa_sigaction != nullptr) previous.sa_sigaction(number, info, context);
  } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    previous.sa_handler(number);
  }
  reap_orphans();
  errno = saved_errno;
}

}  // namespace

Blocked::Blocked() noexcept {
  sigset_t blocked;
  fill_blocked(blocked);
  (void)::sigprocmask(SIG_BLOCK, &blocked, &previous_);
}

Blocked::~Blocked() { (void)::sigprocmask(SIG_SETMASK, &previous_, nullptr); }

void install(bool reap_orphans) noexcept {
  if (g_installed) return;
  g_installed = true;
  g_reaps_orphans = reap_orphans;
  if (!reap_orphans) return;
  struct sigaction action = {};
  action.sa_sigaction = on_child_signal;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  (void)::sigaction(SIGCHLD, &action, &g_previous_child_action);
}

bool is_orphan_reaper(const struct sigaction& action) noexcept {
  return (action.sa_flags & SA_SIGINFO) != 0 && action.sa_sigaction == on_child_signal;
}

void registry_opened() noexcept { g_open_registries.fetch_add(1); }
void registry_closed() noexcept { g_open_registries.fetch_sub(1); }

bool add(pid_t pid, bool own_group) noexcept {
  for (Entry& entry : g_entries) {
    if (entry.pid.load() != 0) continue;
    entry.own_group.store(own_group);
    entry.reaped.store(false);
    entry.pid.store(pid);
    const auto index = static_cast<std::size_t>(&entry - g_entries.data());
    if (index >= g_used.load()) g_used.store(index + 1);
    return true;
  }
  g_left_off.fetch_add(1);
  return false;
}

void left_off_reaped() noexcept { g_left_off.fetch_sub(1); }

void note_reaped(pid_t pid) noexcept {
  Entry* entry = find(pid);
  if (entry == nullptr) return;
  // One in this process's group has nothing left to be signalled by.
  if (!entry->own_group.load()) {
    entry->pid.store(0);
    return;
  }
  entry->reaped.store(true);
}

void remove(pid_t pid) noexcept {
  if (Entry* entry = find(pid)) entry->pid.store(0);
}

void signal_all(int number) noexcept {
  const std::size_t used = g_used.load();
  for (std::size_t index = 0; index < used; ++index) {
    const Entry& entry = g_entries[index];
    const pid_t pid = entry.pid.load();
    if (pid <= 0) continue;
    if (entry.own_group.load()) {
      (void)::kill(-pid, number);
    } else if (!entry.reaped.load()) {
      (void)::kill(pid, number);
    }
  }
}

void reap_orphans() noexcept {
  if (!g_reaps_orphans || g_open_registries.load() <= 0 || g_left_off.load() > 0) return;
  for (;;) {
    siginfo_t info = {};
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0) return;
    const pid_t ended = info.si_pid;
    if (ended <= 0 || on_roster(ended)) return;
    int status = 0;
    if (::waitpid(ended, &status, WNOHANG) != ended) return;
  }
}

}  // namespace tarvel::child_roster
