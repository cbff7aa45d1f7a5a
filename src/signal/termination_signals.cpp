/*
 * Installs, unblocks and queries the watched signals by walking `k_watched_signals` each time, so
 * that list alone decides which signals count as a termination.
 */
#include "signal/termination_signals.h"

#include <signal.h>

#include "event_loop/signal_facility.h"
#include "signal/watcher.h"

namespace tarvel {

IoStatus catch_termination_signals() {
  for (const WatchedSignal& signal : k_watched_signals) {
    IoStatus installed = SignalFacility::install_handler(signal.number);
    if (!installed.ok()) return installed;
  }
  // Reached only with every handler in place, since a pending signal is delivered at once; a
  // failed install returns with the mask untouched.
  unblock_termination_signals();
  return {};
}

bool termination_requested() noexcept {
  for (const WatchedSignal& signal : k_watched_signals) {
    if (SignalFacility::delivered(signal.number)) return true;
  }
  return false;
}

void unblock_termination_signals() noexcept {
  sigset_t watched;
  sigemptyset(&watched);
  for (const WatchedSignal& signal : k_watched_signals) sigaddset(&watched, signal.number);
  (void)::sigprocmask(SIG_UNBLOCK, &watched, nullptr);
}

}  // namespace tarvel
