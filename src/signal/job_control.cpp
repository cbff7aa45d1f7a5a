#include "signal/job_control.h"

#include <signal.h>

#include <atomic>
#include <cerrno>

#include "signal/termination_signals.h"

namespace tarvel {
namespace {

constinit std::atomic<bool> g_installed{false};

extern "C" void on_job_control_stop(int number) {
  const int saved_errno = errno;
  if (!termination_requested()) {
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
  }
  errno = saved_errno;
}

}  // namespace

void prepare_terminal_calls() noexcept {
  if (g_installed.exchange(true)) return;
  // A failure leaves the termination signals as they were: their default action ends a stop.
  (void)catch_termination_signals();
  for (const int number : {SIGTTIN, SIGTTOU}) {
    struct sigaction previous = {};
    if (::sigaction(number, nullptr, &previous) != 0) continue;
    if (previous.sa_handler != SIG_DFL || (previous.sa_flags & SA_SIGINFO) != 0) continue;
    struct sigaction action = {};
    action.sa_handler = on_job_control_stop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    (void)::sigaction(number, &action, nullptr);
  }
}

}  // namespace tarvel
