#include "signal/job_control.h"

#include <signal.h>

#include <atomic>
#include <cerrno>

#include "signal/child_roster.h"
#include "signal/termination_signals.h"

namespace tarvel {
namespace {

constinit std::atomic<bool> g_installed{false};
constinit std::atomic<bool> g_installed_for_children{false};

extern "C" void on_job_control_stop(int number) {
  const int saved_errno = errno;
  if (!termination_requested()) {
    // The children stop first, with the same signal, so that the job is stopped as one once
    // the shell learns that this process is.
    child_roster::signal_all(number);
    // Stop as the default action stops: the signal raised again, with that disposition, is
    // pending while the handler blocks it and is taken the moment it is unblocked. The mask
    // of before the handler comes back when it returns.
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    struct sigaction ours = {};
    if (::sigaction(number, &default_action, &ours) == 0) {
      (void)::raise(number);
      sigset_t only;
      sigemptyset(&only);
      sigaddset(&only, number);
      (void)::sigprocmask(SIG_UNBLOCK, &only, nullptr);
      (void)::sigaction(number, &ours, nullptr);
    }
    // Here this process has been stopped and continued, or was never stopped: the kernel
    // discards the stop of a process group that no shell could continue (an orphaned one).
    // Either way the children go on with it, and none is left stopped while it runs.
    child_roster::signal_all(SIGCONT);
  }
  errno = saved_errno;
}

extern "C" void on_continued(int) {
  const int saved_errno = errno;
  child_roster::signal_all(SIGCONT);
  errno = saved_errno;
}

// A disposition inherited as ignored (or a handler of someone else's) is kept.
void catch_if_default(int number, void (*handler)(int), int flags) noexcept {
  struct sigaction previous = {};
  if (::sigaction(number, nullptr, &previous) != 0) return;
  if (previous.sa_handler != SIG_DFL || (previous.sa_flags & SA_SIGINFO) != 0) return;
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  (void)::sigaction(number, &action, nullptr);
}

}  // namespace

void prepare_terminal_calls() noexcept {
  if (g_installed.exchange(true)) return;
  // A failure leaves the termination signals as they were: their default action ends a stop.
  (void)catch_termination_signals();
  // Without SA_RESTART: the refused terminal call fails with EINTR once the handler returns.
  for (const int number : {SIGTTIN, SIGTTOU}) catch_if_default(number, on_job_control_stop, 0);
}

void prepare_job_control_for_children() noexcept {
  if (g_installed_for_children.exchange(true)) return;
  prepare_terminal_calls();
  catch_if_default(SIGTSTP, on_job_control_stop, SA_RESTART);
  catch_if_default(SIGCONT, on_continued, SA_RESTART);
}

}  // namespace tarvel
