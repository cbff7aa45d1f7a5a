/*
 * Exercises tasks and the loop from the inside out. Tasks are first polled by hand through a
 * ManualContext, where a Gate decides when an await completes: poll while it is shut, open it with
 * a value, poll again for the result. Then loops are built while chosen system calls fail, and
 * whole runs go through block_on, one of them sleeping on a real pipe. Tests that depend on the
 * process-wide signal channel either make it before counting descriptors or run in a fresh
 * process.
 */
#include "event_loop/event_loop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>

#include "event_loop/io_source.h"
#include "event_loop/signal_facility.h"
#include "event_loop/system_calls.h"
#include "io/internal_fault.h"
#include "platform/portable_calls.h"
#include "support/event_loop_fakes.h"
#include "support/fresh_process.h"
#include "support/loop.h"
#include "support/system_call_fakes.h"

namespace tarvel {
namespace {

using testing::fail_with_emfile;
using testing::Gate;
using testing::ManualContext;
using testing::ScriptedRandom;

// co_await binds tighter than the addition, so a gate opened with 41 yields 42.
Task<int> add_one_after(Gate& gate) { co_return co_await gate.wait() + 1; }

Task<int> sum_of_two(Gate& first, Gate& second) {
  const int a = co_await add_one_after(first);
  const int b = co_await second.wait();
  co_return a + b;
}

// Tasks polled by hand, outside any event loop.
struct TaskTest : ::testing::Test {
  ScriptedRandom random;
  ManualContext manual{random};
};

TEST_F(TaskTest, IsPendingUntilWhatItAwaitsCompletes) {
  Gate gate;
  Task<int> task = add_one_after(gate);
  EXPECT_EQ(gate.polls(), 0) << "a task starts on its first poll, not when made";
  EXPECT_FALSE(task.poll(manual.cx));
  EXPECT_FALSE(task.poll(manual.cx));
  gate.open(41);
  // Two pending polls came before, yet one opening wakes the task once: polling again must not add
  // a second wake-up.
  EXPECT_EQ(manual.woken, 1);
  EXPECT_EQ(task.poll(manual.cx), 42);
}

TEST_F(TaskTest, NestedTasksSuspendAndResumeThroughTheOuterOne) {
  Gate first, second;
  Task<int> task = sum_of_two(first, second);
  EXPECT_FALSE(task.poll(manual.cx));
  first.open(1);
  // This one poll finishes the inner task (1 + 1 = 2) and carries on into the wait on the second
  // gate, where it suspends again. Opening that with 10 gives 12.
  EXPECT_FALSE(task.poll(manual.cx));
  second.open(10);
  EXPECT_EQ(task.poll(manual.cx), 12);
}

TEST_F(TaskTest, ReadyAwaitCostsNoSuspension) {
  Gate gate;
  gate.open(1);
  Task<int> task = add_one_after(gate);
  EXPECT_EQ(task.poll(manual.cx), 2);
}

TEST_F(TaskTest, ReleasingAPendingTaskDestroysWhatItWaitsOn) {
  Gate gate;
  {
    // The wait object lives in the suspended coroutine's frame, so destroying the task at the end
    // of this block must destroy it too.
    Task<int> task = add_one_after(gate);
    EXPECT_FALSE(task.poll(manual.cx));
    EXPECT_EQ(gate.waits_alive(), 1);
  }
  EXPECT_EQ(gate.waits_alive(), 0);
}

Task<int> throws_after(Gate& gate) {
  (void)co_await gate.wait();
  throw std::runtime_error("broken invariant");
}

TEST_F(TaskTest, ExceptionComesOutOfThePollThatRanIt) {
  Gate gate;
  Task<int> task = throws_after(gate);
  EXPECT_FALSE(task.poll(manual.cx));
  gate.open(0);
  EXPECT_THROW((void)task.poll(manual.cx), std::runtime_error);
}

TEST_F(TaskTest, PollingAFinishedTaskIsAnInternalFault) {
  Gate gate;
  gate.open(0);
  Task<int> task = add_one_after(gate);
  // An assertion that stops the test, because the second poll proves nothing unless the first one
  // finished the task.
  ASSERT_TRUE(task.poll(manual.cx));
  EXPECT_THROW((void)task.poll(manual.cx), InternalFault);
}

// Open descriptors among the lowest numbers, which are all a test process uses.
int open_descriptor_count() {
  int count = 0;
  for (int descriptor = 0; descriptor < 1024; ++descriptor) {
    // F_GETFD fails on a number that is not open, so success alone marks a descriptor as open,
    // without changing it.
    if (::fcntl(descriptor, F_GETFD) != -1) ++count;
  }
  return count;
}

// `entry` picks which system call is replaced; the replacement is scoped to this function, so the
// next case fails its own call alone.
template <class Fn>
void expect_reactor_fails_with_emfile(Fn SystemCalls::*entry, const char* name) {
  ScopedSystemCall failing(entry, fail_with_emfile);
  Result<Reactor, IoError> reactor = Reactor::create();
  ASSERT_FALSE(reactor.ok()) << name;
  EXPECT_EQ(reactor.error().os_error(), EMFILE) << name;
}

TEST(EventLoopBuild, ReactorFailuresAreErrorsAndLeakNoDescriptor) {
  (void)signal_channel_read_end();  // made once per process; keep it out of the count
  const int before = open_descriptor_count();
  // Each of the calls that make the reactor's own descriptors, failing in turn.
#ifdef TARVEL_REACTOR_EPOLL
  expect_reactor_fails_with_emfile(&SystemCalls::create_epoll, "epoll_create1");
  expect_reactor_fails_with_emfile(&SystemCalls::create_eventfd, "eventfd");
#else
  expect_reactor_fails_with_emfile(&SystemCalls::create_wake_pipe, "the self-pipe");
#endif
  // Where the second call is the one that fails, the first descriptor already exists, so an
  // unchanged count shows that the failure path closed it.
  EXPECT_EQ(open_descriptor_count(), before);
  {
    EventLoop loop(testing::make_reactor());
    EXPECT_EQ(open_descriptor_count(), before + 2)
        << "an epoll descriptor and an eventfd, or the two ends of the self-pipe";
  }
  EXPECT_EQ(open_descriptor_count(), before) << "shutting the loop down closes both";
}

TEST(EventLoopBuild, SignalChannelFailureIsAnInternalFault) {
  // The channel is made once per process, so after another test had made it the failing pipe call
  // would never be reached.
  EXPECT_IN_FRESH_PROCESS([] {
    testing::Findings findings;
    ScopedSystemCall pipe_fails(&SystemCalls::create_pipe, fail_with_emfile);
    bool faulted = false;
    try {
      EventLoop loop(testing::make_reactor());
    } catch (const InternalFault&) {
      faulted = true;
    }
    findings.expect(faulted,
                    "building the loop without a signal channel must be an internal fault");
    return findings;
  });
}

// Reads to the end of input, suspending whenever the pipe is empty. The descriptor must be
// non-blocking, or the read would stall the whole loop instead of returning EAGAIN.
Task<std::string> read_when_readable(Descriptor descriptor) {
  Result<IoSource, IoError> source = co_await IoSource::watch(descriptor);
  if (!source.ok()) co_return "watch failed: " + source.error().text();
  std::string received;
  char buffer[16];
  for (;;) {
    const ssize_t count = ::read(descriptor.number, buffer, sizeof buffer);
    if (count > 0) {
      received.append(buffer, static_cast<std::size_t>(count));
      continue;
    }
    if (count == 0) co_return received;
    if (errno != EAGAIN) co_return "read failed";
    // Clearing comes after EAGAIN and before the wait, so that the wait is for new readiness and
    // not the one just used up. Bytes arriving in between are not lost: the reactor collects
    // events in its turn, which cannot run during this poll.
    source.value().clear(Interest::Readable);
    co_await source.value().readable();
  }
}

// Writes its bytes and closes the pipe only after the reader has suspended.
class WriteWhenPolledTwice {
 public:
  WriteWhenPolledTwice(Task<std::string> reader, int write_end)
      : reader_(std::move(reader)), write_end_(write_end) {}
  Poll<std::string> poll(Context& cx) {
    Poll<std::string> result = reader_.poll(cx);
    // The write follows the first pending poll, within the same call, so the reader is already
    // waiting when the bytes arrive. `written_` keeps a later pending poll from writing to and
    // closing the descriptor again. The close matters as much as the bytes: the reader returns
    // only at the end of input.
    if (!result && !written_) {
      written_ = true;
      (void)!::write(write_end_, "bytes", 5);
      ::close(write_end_);
    }
    ++polls_;
    return result;
  }
  [[nodiscard]] int polls() const { return polls_; }

 private:
  Task<std::string> reader_;
  int write_end_;
  bool written_ = false;
  int polls_ = 0;
};

TEST(EventLoopBlockOn, OperationSuspendedOnReadinessIsWokenByTheReactor) {
  int ends[2];
  ASSERT_EQ(platform::make_pipe(ends, O_NONBLOCK | O_CLOEXEC), 0);
  EventLoop loop(testing::make_reactor());
  WriteWhenPolledTwice operation(read_when_readable(Descriptor{ends[0]}), ends[1]);
  // With no timers and nothing woken, the loop turns with a timeout of -1, so only the pipe's
  // readiness can end the sleep. A lost wake-up would show as a hang here.
  EXPECT_EQ(loop.block_on(operation), "bytes");
  EXPECT_GE(operation.polls(), 2) << "the reader must have been pending at least once";
  ::close(ends[0]);
}

TEST(EventLoopBlockOn, ReachingTheLoopOutsideARunningOneIsAnInternalFault) {
  ScriptedRandom random;
  ManualContext manual(random);
  // Making the watch needs no loop; the fault comes when it is polled with a context that belongs
  // to none.
  IoSource::Watch watch = IoSource::watch(Descriptor{0});
  EXPECT_THROW((void)watch.poll(manual.cx), InternalFault);
}

// A task finds the loop's reactor and signal facility in the context it is polled with.
TEST(EventLoopBlockOn, TheContextCarriesTheLoopsOwnServices) {
  EventLoop loop(testing::make_reactor());
  // The closure is a temporary that is gone before the task's first poll, so it must capture
  // nothing; the coroutine gets its context by awaiting it.
  Task<bool> probe = []() -> Task<bool> {
    Context& cx = co_await current_context();
    co_return cx.reactor != nullptr&& cx.signals != nullptr&& cx.random != nullptr;
  }();
  EXPECT_TRUE(loop.block_on(probe));
}

TEST(EventLoopBlockOn, RunningALoopInsideItsOwnRunIsAnInternalFault) {
  EventLoop loop(testing::make_reactor());
  struct Nested {
    EventLoop* loop;
    Poll<bool> poll(Context&) const {
      Task<bool> inner = []() -> Task<bool> { co_return true; }();
      // The outer run has set `running_`, so this call throws before polling `inner`. The fault
      // leaves through the outer block_on, whose guard resets the flag.
      return loop->block_on(inner);
    }
  } nested{&loop};
  EXPECT_THROW((void)loop.block_on(nested), InternalFault);
}

TEST(SeededRandom, DrawsCoverTheRangeAndDifferBetweenGenerators) {
  SeededRandom first, second;
  int seen[3] = {};
  bool differ = false;
  // With 300 draws, the chance that one of three values never appears, or that both generators
  // agree throughout, is negligible, so real random seeds do not make the test flaky.
  for (int i = 0; i < 300; ++i) {
    const std::uint32_t a = first.index_below(3);
    // Must stop the test, since `a` indexes `seen` next.
    ASSERT_LT(a, 3u);
    ++seen[a];
    if (a != second.index_below(3)) differ = true;
  }
  for (const int count : seen) EXPECT_GT(count, 0);
  EXPECT_TRUE(differ) << "two generators must not share their draws";
  EXPECT_EQ(first.index_below(1), 0u);
}

}  // namespace
}  // namespace tarvel
