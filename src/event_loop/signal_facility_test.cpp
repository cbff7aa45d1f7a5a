/*
 * Tests of signal delivery from the handler to the streams, run with real signals raised in the
 * process. Scenarios that install a handler run in a process of their own, because handlers,
 * install outcomes and the wake-up channel are process-wide and never undone. Most scenarios are
 * coroutines driven by an event loop: they open streams, raise signals, and poll a wait once to
 * see whether a broadcast has reached it. The last one turns a reactor by hand to pin down what a
 * single turn does. Checks inside a fresh process are gathered in findings, which its body
 * returns.
 */
#include "event_loop/signal_facility.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "event_loop/event_loop.h"
#include "event_loop/system_calls.h"
#include "io/internal_fault.h"
#include "support/event_loop_fakes.h"
#include "support/fresh_process.h"
#include "support/loop.h"
#include "support/signal_probes.h"
#include "support/system_call_fakes.h"

namespace tarvel {
namespace {

using testing::Findings;
using testing::g_change_action_calls;
using testing::PollOnce;
using testing::refuse_sighup;
using testing::SighupRefusal;

// Asks the kernel how many unread bytes the pipe holds without reading them, so the wake-up stays
// for the loop. If the ioctl fails the answer stays -1, which cannot pass for an empty channel.
int bytes_waiting_in_channel() {
  int bytes = -1;
  (void)::ioctl(signal_channel_read_end(), FIONREAD, &bytes);
  return bytes;
}

// What the handlers installed before the facility saw.
volatile sig_atomic_t g_plain_calls = 0;
// Overwritten by each call of the plain handler, so it tells of the last one only.
volatile sig_atomic_t g_plain_saw_empty_channel = 0;
volatile sig_atomic_t g_info_signo = 0;

// Runs inside the facility's handler, before that writes its byte. Asking for the channel here
// creates nothing, since the facility made it before its own handler could be installed.
void plain_handler(int number) {
  if (number == SIGINT) g_plain_calls = g_plain_calls + 1;
  g_plain_saw_empty_channel = bytes_waiting_in_channel() == 0;
}

// Takes the number from the siginfo rather than from the first argument, which shows that the
// information itself was passed on.
void info_handler(int, siginfo_t* info, void*) { g_info_signo = info->si_signo; }

// Both earlier handlers must be in place before the streams open: the facility reads the previous
// action once, at the first open of a number, and calls what it found then.
TEST(SignalFacility, PreviousHandlerIsCalledFirstInTheFormItWasInstalledWith) {
  EXPECT_IN_FRESH_PROCESS([] {
    Findings findings;
    struct sigaction plain = {};
    plain.sa_handler = plain_handler;
    ::sigaction(SIGINT, &plain, nullptr);
    struct sigaction info = {};
    info.sa_sigaction = info_handler;
    info.sa_flags = SA_SIGINFO;
    ::sigaction(SIGHUP, &info, nullptr);

    EventLoop loop(testing::make_reactor());
    Task<std::string> scenario = []() -> Task<std::string> {
      SignalFacility& signals = *(co_await current_context()).signals;
      Result<SignalStream, IoError> interrupt = signals.open_signal_stream(SIGINT);
      Result<SignalStream, IoError> hangup = signals.open_signal_stream(SIGHUP);
      // SIGINT has to be raised first: SIGHUP would leave its byte in the channel, and the plain
      // handler would then count 1 instead of 0. No await stands between the raises, so the loop
      // cannot empty the channel in between.
      if (!interrupt.ok() || !hangup.ok()) co_return "open failed";
      ::raise(SIGINT);
      ::raise(SIGHUP);
      (void)co_await interrupt.value().wait();
      (void)co_await hangup.value().wait();
      co_return "both seen";
    }();
    findings.expect(loop.block_on(scenario) == "both seen", "both deliveries reach their streams");
    findings.expect(g_plain_calls == 1,
                    "the plain previous handler runs once with the signal number");
    findings.expect(g_plain_saw_empty_channel == 1,
                    "the previous handler runs before the wake-up is written");
    findings.expect(g_info_signo == SIGHUP,
                    "the SA_SIGINFO previous handler gets the signal information");

    struct sigaction now = {};
    ::sigaction(SIGINT, nullptr, &now);
    findings.expect((now.sa_flags & (SA_SIGINFO | SA_RESTART)) == (SA_SIGINFO | SA_RESTART),
                    "the handler carries SA_SIGINFO and SA_RESTART");
    bool blocks_nothing = true;
    // Only an answer of 1 means blocked; sigismember gives -1 for a number the system rejects, and
    // that is not counted.
    for (int number = 1; number < k_signal_number_limit; ++number) {
      if (sigismember(&now.sa_mask, number) == 1) blocks_nothing = false;
    }
    findings.expect(blocks_nothing, "the handler blocks nothing while it runs");
    return findings;
  });
}

// Follows the broadcast count against what each stream has seen. The first two streams start at 0;
// three raises make the count 1, and the late stream starts from there. The fourth raise makes it
// 2, which the idle stream, still at 0, and the late one, at 1, both notice.
TEST(SignalFacility, DeliveriesCombineAndOnlyLaterBroadcastsAreSeen) {
  EXPECT_IN_FRESH_PROCESS([] {
    Findings findings;
    EventLoop loop(testing::make_reactor());
    SignalFacility* facility = nullptr;
    // The outer variables come in as reference parameters, not captures: the lambda object is
    // destroyed at the end of this statement, while the coroutine may still be suspended and
    // resumed later.
    Task<std::string> scenario = [](Findings& found, SignalFacility*& used) -> Task<std::string> {
      SignalFacility& signals = *(co_await current_context()).signals;
      used = &signals;
      Result<SignalStream, IoError> first = signals.open_signal_stream(SIGINT);
      Result<SignalStream, IoError> idle = signals.open_signal_stream(SIGINT);
      ::raise(SIGINT);
      ::raise(SIGINT);
      ::raise(SIGINT);
      (void)co_await first.value().wait();
      // The first wait has moved the stream's seen count to 1, equal to the broadcasts, so this
      // one stays pending.
      SignalWait again = first.value().wait();
      found.expect(!co_await PollOnce(again),
                   "three deliveries before a broadcast make one notification");

      Result<SignalStream, IoError> late = signals.open_signal_stream(SIGINT);
      SignalWait late_wait = late.value().wait();
      found.expect(!co_await PollOnce(late_wait), "a stream counts earlier broadcasts as seen");

      ::raise(SIGINT);
      (void)co_await again;  // a second broadcast
      SignalWait idle_wait = idle.value().wait();
      found.expect(co_await PollOnce(idle_wait),
                   "a stream that was not waiting still sees the broadcasts");
      // The wait before it jumped from 0 straight to 2, so no second completion is left over.
      SignalWait idle_again = idle.value().wait();
      found.expect(!co_await PollOnce(idle_again), "two broadcasts complete one wait once");
      found.expect(co_await PollOnce(late_wait), "a stream opened before a broadcast sees it");
      co_return "done";
    }(findings, facility);
    findings.expect(loop.block_on(scenario) == "done", "the scenario ran to its end");
    // The streams were locals of the coroutine and ended with it; the loop is still alive here,
    // and so is its facility.
    findings.expect(facility->open_stream_count() == 0, "every stream was released");
    return findings;
  });
}

// Past the facility's own bound, a number would index past its per-signal data.
TEST(SignalFacility, NumbersOutsideItsBoundAreRefusedWithoutAnyInstall) {
  ScopedSystemCall counted(&SystemCalls::change_action, refuse_sighup<SighupRefusal::InstallOnly>);
  EventLoop loop(testing::make_reactor());
  Task<std::string> scenario = []() -> Task<std::string> {
    SignalFacility& signals = *(co_await current_context()).signals;
    std::string refused;
    // The values sit on both sides of the accepted range, 1 to 64, with one far beyond it.
    for (const int number : {-1, 0, k_signal_number_limit, k_signal_number_limit + 1, 1000}) {
      Result<SignalStream, IoError> stream = signals.open_signal_stream(number);
      if (!stream.ok() && stream.error().os_error() == EINVAL)
        refused += std::to_string(number) + " ";
    }
    co_return refused;
  }();
  // Taken after the loop is built, so that only calls made by the opens could change it.
  const int calls = g_change_action_calls;
  EXPECT_EQ(loop.block_on(scenario), "-1 0 65 66 1000 ");
  EXPECT_EQ(g_change_action_calls, calls) << "a refused number reached sigaction";
}

// The fake lets SIGINT through and refuses SIGHUP with EPERM already at the read of the old
// action. The absolute count of 2 below relies on the process being fresh, as an earlier install
// of SIGINT would make it 0.
TEST(SignalFacility, InstallationOutcomeIsRememberedPerNumber) {
  EXPECT_IN_FRESH_PROCESS([] {
    Findings findings;
    ScopedSystemCall refuse(&SystemCalls::change_action,
                            refuse_sighup<SighupRefusal::ReadAndInstall>);
    EventLoop loop(testing::make_reactor());
    Task<std::string> scenario = [](Findings& found) -> Task<std::string> {
      SignalFacility& signals = *(co_await current_context()).signals;
      {
        Result<SignalStream, IoError> first = signals.open_signal_stream(SIGINT);
        Result<SignalStream, IoError> second = signals.open_signal_stream(SIGINT);
        found.expect(first.ok() && second.ok(), "SIGINT opens twice");
      }
      found.expect(g_change_action_calls == 2,
                   "one read and one install for the first open, nothing after");
      Result<SignalStream, IoError> refused = signals.open_signal_stream(SIGHUP);
      found.expect(!refused.ok() && refused.error().os_error() == EPERM,
                   "a failed sigaction is the open's error");
      // The second open must answer from the error kept in the slot, so the count may not move.
      const int calls = g_change_action_calls;
      Result<SignalStream, IoError> again = signals.open_signal_stream(SIGHUP);
      found.expect(!again.ok() && again.error().os_error() == EPERM, "the failure is repeated");
      found.expect(g_change_action_calls == calls, "and not retried");
      co_return "done";
    }(findings);
    findings.expect(loop.block_on(scenario) == "done", "the scenario ran to its end");

    // The streams are gone, the handler stays: SIGINT no longer ends the process.
    ::raise(SIGINT);
    return findings;
  });
}

// A wait holds a handle of its own, so its stream may move while it exists; once the stream
// has ended, the wait can still be released, and polling it is a fault, not a read of
// whatever reuses the subscription.
TEST(SignalFacility, WaitsSurviveTheirStreamMovingAndFaultOnceItHasEnded) {
  EXPECT_IN_FRESH_PROCESS([] {
    Findings findings;
    EventLoop loop(testing::make_reactor());
    Task<std::string> scenario = [](Findings& found) -> Task<std::string> {
      SignalFacility& signals = *(co_await current_context()).signals;
      Result<SignalStream, IoError> opened = signals.open_signal_stream(SIGTERM);
      // Held in an optional so that reset can end the stream at a chosen point while the wait
      // lives on.
      std::optional<SignalStream> stream(std::move(opened).value());
      SignalWait wait = stream->wait();
      found.expect(!co_await PollOnce(wait), "nothing delivered yet");
      // The moved-from stream has a null facility, so resetting it next erases nothing and the
      // count stays 1.
      SignalStream moved = std::move(*stream);
      stream.reset();
      found.expect(signals.open_stream_count() == 1, "moving a stream keeps its subscription");
      ::raise(SIGTERM);
      (void)co_await wait;  // completes through the moved stream's subscription

      std::optional<SignalStream> ended(std::move(moved));
      SignalWait orphan = ended->wait();
      found.expect(!co_await PollOnce(orphan), "pending before its stream ends");
      ended.reset();
      // Opened right after the erase so that a live subscription may take the freed place. A
      // handle that matched by place alone would then find it, and the poll would not fault.
      Result<SignalStream, IoError> reuser = signals.open_signal_stream(SIGTERM);
      bool faulted = false;
      try {
        (void)co_await PollOnce(orphan);
      } catch (const InternalFault&) {
        faulted = true;
      }
      found.expect(faulted, "a wait polled after its stream ended is a fault");
      co_return "done";
    }(findings);
    findings.expect(loop.block_on(scenario) == "done", "the scenario ran to its end");
    return findings;
  });
}

// A signal that interrupts the reactor's wait is collected in that same turn, so that it meets
// a timer that came due meanwhile in the turn that fires it, and the race's draw decides
// between the two. Returning on EINTR without a look would leave it to the next turn, after
// the timer's operation had completed.
TEST(SignalFacility, ASignalThatInterruptsATurnIsBroadcastInThatTurn) {
  EXPECT_IN_FRESH_PROCESS([] {
    Findings findings;
    // Declared before the facility, which takes its channel off the reactor when destroyed; the
    // stream and wait come later still, as their destructors reach into the facility.
    Reactor reactor = testing::make_reactor();
    SignalFacility signals(reactor);
    testing::ScriptedRandom random;
    testing::ManualContext manual{random};
    Result<SignalStream, IoError> stream = signals.open_signal_stream(SIGUSR1);
    if (!stream.ok()) {
      findings.expect(false, "the stream opens");
      return findings;
    }
    SignalWait wait = stream.value().wait();
    // This poll also registers the waker. Without it the broadcast would find nobody waiting and
    // wake nothing, though the delivery would still be counted.
    findings.expect(!wait.poll(manual.cx).has_value(), "nothing delivered yet");
    // The signal is aimed at this thread, since one sent to the whole process could be handled on
    // the sender and would not interrupt the reactor's wait. The pause gives the turn time to
    // start waiting.
    const pthread_t waiting = ::pthread_self();
    std::thread sender([waiting] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ::pthread_kill(waiting, SIGUSR1);
    });
    // Exactly one turn: a second would collect the delivery anyway and hide a turn that returned
    // without looking.
    reactor.turn(-1);
    sender.join();
    // The broadcast clears the waiting mark before it wakes, so one broadcast wakes a wait once.
    findings.expect(manual.woken == 1, "the turn the signal ended woke the wait");
    findings.expect(wait.poll(manual.cx).has_value(), "and broadcast the delivery");
    return findings;
  });
}

}  // namespace
}  // namespace tarvel
