#include "event_loop/io_source.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <utility>

#include "event_loop/fairness.h"
#include "event_loop/reactor.h"
#include "event_loop/slot_table.h"
#include "io/internal_fault.h"
#include "support/event_loop_fakes.h"
#include "support/loop.h"

namespace tarvel {
namespace {

using testing::ManualContext;
using testing::ScriptedRandom;

class Pipe {
 public:
  Pipe() {
    int ends[2];
    if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) std::perror("pipe2");
    read_end = ends[0];
    write_end = ends[1];
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() {
    if (read_end >= 0) ::close(read_end);
    if (write_end >= 0) ::close(write_end);
  }
  void put(char byte) const { (void)!::write(write_end, &byte, 1); }

  int read_end = -1;
  int write_end = -1;
};

// A reactor turned by hand, and a context that polls with it and counts its wake-ups.
struct ReactorFixture : ::testing::Test {
  Reactor reactor = testing::make_reactor();
  ScriptedRandom random;
  ManualContext manual{random};

  ReactorFixture() { manual.cx.reactor = &reactor; }

  IoSource watch(int descriptor) {
    IoSource::Watch watching = IoSource::watch(Descriptor{descriptor});
    Poll<Result<IoSource, IoError>> made = watching.poll(manual.cx);
    if (!made || !made->ok()) throw std::runtime_error("could not watch the descriptor");
    return std::move(*made).value();
  }
  bool poll(IoSource::Wait& wait) { return wait.poll(manual.cx).has_value(); }
};

TEST_F(ReactorFixture, WaitCompletesOnceTheDescriptorIsReadable) {
  Pipe pipe;
  IoSource source = watch(pipe.read_end);
  IoSource::Wait wait = source.readable();
  EXPECT_FALSE(poll(wait));
  pipe.put('x');
  reactor.turn(-1);
  EXPECT_EQ(manual.woken, 1);
  EXPECT_TRUE(poll(wait));
}

TEST_F(ReactorFixture, MovingTheSourceWhileAWaitExistsKeepsTheWaitWorking) {
  Pipe pipe;
  std::optional<IoSource> source(watch(pipe.read_end));
  IoSource::Wait wait = source->readable();
  EXPECT_FALSE(poll(wait));
  IoSource moved = std::move(*source);
  source.reset();  // the moved-from source ends without ending the registration
  pipe.put('x');
  reactor.turn(-1);
  EXPECT_EQ(manual.woken, 1);
  EXPECT_TRUE(poll(wait));
  EXPECT_FALSE(reactor.contains(ReactorToken{})) << "a default token names nothing";
}

// The slot of a source that has ended is reused by the next one; a wait of the old source
// must neither be woken by the new one's readiness nor take it for its own.
TEST_F(ReactorFixture, AWaitThatOutlivesItsSourceCannotReachTheSlotsNextOwner) {
  Pipe first;
  Pipe second;
  std::optional<IoSource> old_source(watch(first.read_end));
  IoSource::Wait stale = old_source->readable();
  EXPECT_FALSE(poll(stale));
  old_source.reset();

  IoSource next = watch(second.read_end);
  second.put('x');
  reactor.turn(-1);
  EXPECT_EQ(manual.woken, 0) << "the stale wait's waker went with its registration";
  EXPECT_THROW((void)poll(stale), InternalFault);
  IoSource::Wait fresh = next.readable();
  EXPECT_TRUE(poll(fresh));
}

// Closing a descriptor while another refers to the same pipe leaves its epoll registration
// in place, and the kernel goes on reporting it under the old token: the reactor must drop
// those events rather than credit them to whatever owns the slot now.
TEST_F(ReactorFixture, EventsOfAnEndedRegistrationAreDropped) {
  Pipe first;
  Pipe second;
  const int duplicate = ::fcntl(first.read_end, F_DUPFD_CLOEXEC, 0);
  ASSERT_GE(duplicate, 0);
  std::optional<IoSource> old_source(watch(first.read_end));
  ::close(first.read_end);
  first.read_end = -1;
  old_source.reset();  // its deregistration fails: the number is closed

  IoSource next = watch(second.read_end);
  IoSource::Wait wait = next.readable();
  EXPECT_FALSE(poll(wait));
  first.put('x');
  reactor.turn(-1);
  EXPECT_EQ(manual.woken, 0);
  EXPECT_FALSE(poll(wait)) << "readiness of the old pipe was credited to the new source";
  ::close(duplicate);
}

TEST_F(ReactorFixture, DescriptorsEpollRefusesAreAlwaysReady) {
  const int null_device = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  std::FILE* file = std::tmpfile();
  ASSERT_GE(null_device, 0);
  ASSERT_NE(file, nullptr);
  for (const int descriptor : {null_device, ::fileno(file)}) {
    IoSource source = watch(descriptor);
    IoSource::Wait readable = source.readable();
    EXPECT_TRUE(poll(readable)) << descriptor;
    source.clear(Interest::readable);
    IoSource::Wait again = source.readable();
    EXPECT_TRUE(poll(again)) << descriptor << ": clearing cannot make it block";
    IoSource::Wait writable = source.writable();
    EXPECT_TRUE(poll(writable)) << descriptor;
  }
  ::close(null_device);
  std::fclose(file);
}

TEST_F(ReactorFixture, WaitsOnADescriptorThatIsAlwaysReadyYieldOnceTheBudgetIsSpent) {
  Fairness fairness;
  manual.cx.fairness = &fairness;
  const int null_device = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  ASSERT_GE(null_device, 0);
  IoSource source = watch(null_device);
  for (std::uint32_t i = 0; i < Fairness::k_ready_operations; ++i) {
    IoSource::Wait readable = source.readable();
    ASSERT_TRUE(poll(readable)) << i;
  }
  IoSource::Wait yielding = source.readable();
  EXPECT_FALSE(poll(yielding));
  EXPECT_EQ(manual.woken, 1) << "it woke itself, for the loop to turn and poll it again";
  fairness.renew();
  EXPECT_TRUE(poll(yielding));
  ::close(null_device);
}

TEST_F(ReactorFixture, AClosedDescriptorCannotBeWatched) {
  Pipe pipe;
  const int closed = pipe.read_end;
  ::close(pipe.read_end);
  pipe.read_end = -1;
  IoSource::Watch watching = IoSource::watch(Descriptor{closed});
  Poll<Result<IoSource, IoError>> made = watching.poll(manual.cx);
  ASSERT_TRUE(made);
  ASSERT_FALSE(made->ok());
  EXPECT_EQ(made->error().os_error(), EBADF);
}

void count_call(void* calls) noexcept { ++*static_cast<int*>(calls); }

TEST_F(ReactorFixture, AListenerIsCalledAfterEveryTurnItsDescriptorIsReadable) {
  Pipe pipe;
  int calls = 0;
  Result<ReactorToken, IoError> token =
      reactor.listen(Descriptor{pipe.read_end}, Waker(&count_call, &calls));
  ASSERT_TRUE(token.ok());
  pipe.put('x');
  reactor.turn(-1);
  reactor.turn(-1);
  EXPECT_EQ(calls, 2) << "level-triggered: unread bytes are reported again";
  reactor.remove(token.value());
  reactor.remove(token.value());  // a second removal changes nothing
  reactor.wake();
  reactor.turn(-1);
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(reactor.contains(token.value()));
}

TEST(SlotTable, HandlesFindOnlyTheEntryTheyWereMadeFor) {
  SlotTable<int, 2> table;
  const SlotHandle a = table.insert(1);
  const SlotHandle b = table.insert(2);
  const SlotHandle c = table.insert(3);  // past the inline slots
  ASSERT_NE(table.find(c), nullptr);
  EXPECT_EQ(*table.find(c), 3);
  table.erase(b);
  EXPECT_EQ(table.find(b), nullptr);
  const SlotHandle d = table.insert(4);
  EXPECT_EQ(d.index, b.index) << "the freed slot is reused";
  EXPECT_EQ(table.find(b), nullptr) << "but the old handle stays dead";
  EXPECT_EQ(*table.find(d), 4);
  table.erase(b);  // through a stale handle: nothing happens
  EXPECT_EQ(*table.find(d), 4);
  EXPECT_EQ(table.live_count(), 3u);
  EXPECT_EQ(*table.find(a), 1);
  EXPECT_EQ(table.find(SlotHandle{}), nullptr);
}

}  // namespace
}  // namespace tarvel
