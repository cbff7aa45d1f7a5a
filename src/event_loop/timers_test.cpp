/*
 * Checks the timer heap alone, the sleep built on it, and the loop's turn-taking under a reader
 * that is always ready. The Timers tests pass `now` in by hand, so they judge deadlines without
 * waiting. The Sleep tests run either on a real loop or on a manual context pointed at a local
 * Timers, where a registration can be seen to come and go. Wakers carry an untyped pointer to a
 * counter or log entry, which must outlive the timer.
 */
#include "event_loop/timers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <optional>
#include <vector>

#include "event_loop/event_loop.h"
#include "event_loop/fairness.h"
#include "event_loop/signal_facility.h"
#include "streams/stream_table.h"
#include "support/event_loop_fakes.h"
#include "support/fresh_process.h"
#include "support/loop.h"

namespace tarvel {
namespace {

using namespace std::chrono_literals;
using testing::Findings;
using testing::ManualContext;
using testing::ScriptedRandom;

void count_wake(void* count) noexcept { ++*static_cast<int*>(count); }

struct WakeLog {
  std::vector<int>* fired;
  int number;
};
void log_wake(void* entry) noexcept {
  auto* log = static_cast<WakeLog*>(entry);
  log->fired->push_back(log->number);
}

TEST(Timers, ManyTimersFireInDeadlineOrderAndARemovedOneNever) {
  Timers timers;
  const Timers::Clock::time_point now = Timers::Clock::now();
  constexpr int k_timers = 200;
  std::vector<int> fired;
  std::vector<WakeLog> logs;
  // Each waker keeps the address of its entry, so the vector must not reallocate while entries are
  // added.
  logs.reserve(k_timers);
  std::vector<SlotHandle> handles;
  for (int number = 0; number < k_timers; ++number) {
    // Deadlines out of order, with ties: 37 is prime to 200.
    logs.push_back({&fired, number});
    // Evaluated left to right, so the remainder is halved and two neighbouring remainders share a
    // millisecond: number 1 gives 37 / 2 = 18 and number 28 gives 36 / 2 = 18. Neither is removed
    // below, so 1 must fire before 28.
    const auto deadline = now + std::chrono::milliseconds((number * 37) % k_timers / 2);
    handles.push_back(timers.add(deadline, Waker(log_wake, &logs.back())));
  }
  for (int number = 0; number < k_timers; number += 3)
    timers.remove(handles[static_cast<std::size_t>(number)]);
  // The latest deadline is 99 ms after `now`, so this one call must empty the heap.
  timers.fire_due(now + 1s);
  EXPECT_TRUE(timers.empty());
  std::vector<int> expected;
  for (int number = 0; number < k_timers; ++number) {
    if (number % 3 != 0) expected.push_back(number);
  }
  // Earliest first; of one deadline, the one added first.
  std::stable_sort(expected.begin(), expected.end(),
                   [](int a, int b) { return (a * 37) % k_timers / 2 < (b * 37) % k_timers / 2; });
  EXPECT_EQ(fired, expected);
  for (const SlotHandle handle : handles) EXPECT_FALSE(timers.contains(handle));
}

TEST(Timers, TheTimeoutIsTheEarliestDeadlineRoundedUpAndOnlyDueTimersFire) {
  Timers timers;
  const Timers::Clock::time_point now = Timers::Clock::now();
  EXPECT_EQ(timers.timeout_milliseconds(now), -1) << "no timer, no limit";
  int late_wakes = 0;
  int due_wakes = 0;
  (void)timers.add(now + 2500us, Waker(count_wake, &late_wakes));
  EXPECT_EQ(timers.timeout_milliseconds(now), 3) << "never before the deadline";
  (void)timers.add(now + 1ns, Waker(count_wake, &due_wakes));
  EXPECT_EQ(timers.timeout_milliseconds(now), 1);
  EXPECT_EQ(timers.timeout_milliseconds(now + 1ms), 0) << "one is due";
  timers.fire_due(now + 1ms);
  EXPECT_EQ(due_wakes, 1);
  EXPECT_EQ(late_wakes, 0);
  // Of the 2.5 ms, 1.5 are left, rounded up to 2.
  EXPECT_EQ(timers.timeout_milliseconds(now + 1ms), 2) << "the fired one is gone";
}

// Counts the polls of the sleep it wraps: a loop that spun would poll it again and again.
struct CountedSleep {
  Sleep sleep;
  int polls = 0;
  Poll<Rested> poll(Context& cx) {
    ++polls;
    return sleep.poll(cx);
  }
};

TEST(Sleep, EndsThroughTheLoopOnceItsDurationHasPassedWithoutSpinning) {
  EventLoop loop(testing::make_reactor());
  CountedSleep counted{Sleep(30ms)};
  // Read before the first poll sets the deadline, so the elapsed time covers the whole 30 ms.
  const auto start = std::chrono::steady_clock::now();
  (void)loop.block_on(counted);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, 30ms);
  EXPECT_LE(counted.polls, 3) << "one poll to start, one at the deadline, at most one early";
}

TEST(Sleep, ReleasedWhileItWaitsItLeavesNoTimer) {
  Timers timers;
  ScriptedRandom random;
  ManualContext manual{random};
  manual.cx.timers = &timers;
  {
    Sleep sleep(1h);
    EXPECT_FALSE(sleep.poll(manual.cx));
    EXPECT_FALSE(timers.empty());
    // The move has to carry the registered timer along: both objects are destroyed at the end of
    // the block, and the heap must be empty after it.
    Sleep moved = std::move(sleep);
    EXPECT_FALSE(moved.poll(manual.cx));
  }
  EXPECT_TRUE(timers.empty());
  Sleep none(0ns);
  EXPECT_TRUE(none.poll(manual.cx)) << "no duration, no wait";
  // Added to the present time this would overflow a 64-bit count of nanoseconds. What is left,
  // some 292 years, is also far more milliseconds than an int holds, so the timeout is held at
  // INT_MAX.
  Sleep longest(std::chrono::nanoseconds::max());
  EXPECT_FALSE(longest.poll(manual.cx)) << "a duration past the clock's range does not wrap";
  EXPECT_EQ(timers.timeout_milliseconds(Timers::Clock::now()), INT_MAX);
}

// An input that is always ready never suspends its reader; the loop still turns its
// reactor every few reads, so a signal that arrives meanwhile is broadcast within a bound.
TEST(Fairness, AReaderThatNeverWaitsStillLetsTheLoopSeeASignal) {
  EXPECT_IN_FRESH_PROCESS([] {
    Findings findings;
    EventLoop loop(testing::make_reactor());
    const int zero = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
    // `input` is a parameter, not a capture: the coroutine frame keeps its parameters, while the
    // lambda object is a temporary that is gone after this statement.
    Task<long> scenario = [](int input) -> Task<long> {
      Context& cx = co_await current_context();
      // Opened before the signal is raised, since the default action of SIGUSR2 ends the process.
      Result<SignalStream, IoError> stream = cx.signals->open_signal_stream(SIGUSR2);
      Result<DescriptorStream, IoError> zeros =
          DescriptorStream::open(cx, Descriptor{input}, Direction::in);
      if (!stream.ok() || !zeros.ok()) co_return -1;
      std::optional<SignalWait> seen(stream.value().wait());
      ::raise(SIGUSR2);
      char buffer[512];
      // The bound turns a signal that is never seen into -2 instead of an endless loop; either
      // negative result fails the first check on `reads`.
      for (long reads = 0; reads < 1000000; ++reads) {
        struct OneRead {
          DescriptorStream& stream;
          std::span<char> buffer;
          Poll<Result<std::size_t, IoError>> poll(Context& context) {
            return stream.poll_read(context, buffer);
          }
        };
        (void)co_await OneRead{zeros.value(), buffer};
        // Looked at without waiting: only a reactor turn can have broadcast the signal.
        if (seen->poll(co_await current_context())) co_return reads;
      }
      co_return -2;
    }(zero);
    const long reads = loop.block_on(scenario);
    findings.expect(reads >= 0, "the signal was seen while reading");
    findings.expect(reads <= 2 * static_cast<long>(Fairness::k_ready_operations),
                    "within two budgets of reads: " + std::to_string(reads));
    return findings;
  });
}

}  // namespace
}  // namespace tarvel
