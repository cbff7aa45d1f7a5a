#include "event_loop/io_source.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "event_loop/fairness.h"
#include "event_loop/reactor.h"
#include "event_loop/slot_table.h"
#include "io/internal_fault.h"
#include "platform/portable_calls.h"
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
    if (platform::make_pipe(ends, O_NONBLOCK | O_CLOEXEC) != 0) std::perror("pipe");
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
// those events rather than credit them to whatever owns the slot now. (poll asks only about
// the registrations alive at each turn.)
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
  reactor.turn(0);  // poll no longer asks about the old pipe, so a turn would wait for ever
  EXPECT_EQ(manual.woken, 0);
  EXPECT_FALSE(poll(wait)) << "readiness of the old pipe was credited to the new source";
  ::close(duplicate);
}

void count_call(void* calls) noexcept { ++*static_cast<int*>(calls); }

// Whether a turn with nothing new to report waits out its timeout instead of returning at
// once, as a level-triggered poller asked about a descriptor that stays ready would.
bool turn_waits(Reactor& reactor, int milliseconds) {
  const auto start = std::chrono::steady_clock::now();
  reactor.turn(milliseconds);
  return std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(milliseconds);
}

// Descriptors that never block: epoll refuses them all, so all count as always ready. poll
// reports them ready in every call, and the reactor marks them so at registration: the
// regular file and the directory by their type, the devices by their numbers. None ends every
// turn at once.
TEST_F(ReactorFixture, DescriptorsThatNeverBlockAreAlwaysReady) {
  const int null_device = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  const int zero_device = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
  const int directory = ::open("/", O_RDONLY | O_CLOEXEC);
  std::FILE* file = std::tmpfile();
  ASSERT_GE(null_device, 0);
  ASSERT_GE(zero_device, 0);
  ASSERT_GE(directory, 0);
  ASSERT_NE(file, nullptr);
  struct Case {
    const char* name;
    int descriptor;
  };
  const Case cases[] = {
      {"the null device", null_device},
      {"the zero device", zero_device},
      {"a directory", directory},
      {"a regular file", ::fileno(file)},
  };
  for (const Case& c : cases) {
    IoSource source = watch(c.descriptor);
    EXPECT_TRUE(source.always_ready()) << c.name;
    IoSource::Wait readable = source.readable();
    EXPECT_TRUE(poll(readable)) << c.name;
    IoSource::Wait writable = source.writable();
    EXPECT_TRUE(poll(writable)) << c.name;
    source.clear(Interest::Readable);
    IoSource::Wait again = source.readable();
    EXPECT_TRUE(poll(again)) << c.name << ": clearing cannot make it block";
    EXPECT_TRUE(turn_waits(reactor, 20)) << c.name << ": it must not end every turn at once";
  }
  ::close(null_device);
  ::close(zero_device);
  ::close(directory);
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

TEST_F(ReactorFixture, ClosedDescriptorsAndPathHandlesCannotBeWatched) {
  Pipe pipe;
  const int closed = pipe.read_end;
  ::close(pipe.read_end);
  pipe.read_end = -1;
  std::vector<std::pair<const char*, int>> cases = {{"a closed descriptor", closed}};
#ifdef O_PATH
  const int path_handle = ::open("/", O_PATH | O_CLOEXEC);
  ASSERT_GE(path_handle, 0);
  cases.emplace_back("a path handle", path_handle);
#endif
  for (const auto& [name, descriptor] : cases) {
    IoSource::Watch watching = IoSource::watch(Descriptor{descriptor});
    Poll<Result<IoSource, IoError>> made = watching.poll(manual.cx);
    ASSERT_TRUE(made) << name;
    ASSERT_FALSE(made->ok()) << name;
    EXPECT_EQ(made->error().os_error(), EBADF) << name;
  }
#ifdef O_PATH
  ::close(path_handle);
#endif
}

// The cycle a command goes through on a pipe it writes to: ready, EAGAIN, cleared, ready
// again once the reader has made room. Readiness that stays, such as the read end's once
// data waits there unread, is reported once and does not end later turns.
TEST_F(ReactorFixture, ReadinessIsRememberedUntilClearedAndSeenAgainAfterwards) {
  Pipe pipe;
  IoSource writer = watch(pipe.write_end);
  IoSource reader = watch(pipe.read_end);
  reactor.turn(0);
  IoSource::Wait room = writer.writable();
  EXPECT_TRUE(poll(room)) << "an empty pipe has room";
  char chunk[4096] = {};
  while (::write(pipe.write_end, chunk, sizeof chunk) > 0) {
  }
  ASSERT_EQ(errno, EAGAIN);
  writer.clear(Interest::Writable);
  IoSource::Wait full = writer.writable();
  EXPECT_FALSE(poll(full));
  reactor.turn(0);
  EXPECT_FALSE(poll(full)) << "a full pipe has no room";

  IoSource::Wait data = reader.readable();
  EXPECT_TRUE(poll(data)) << "the bytes are there";
  EXPECT_TRUE(turn_waits(reactor, 20)) << "unread bytes, already reported, ended the turn";
  while (::read(pipe.read_end, chunk, sizeof chunk) > 0) {
  }
  reactor.turn(0);
  EXPECT_EQ(manual.woken, 1) << "the writer's waiter";
  EXPECT_TRUE(poll(full)) << "room again once the reader has drained the pipe";
}

// More registrations than fit inline, in the slot table and in a turn of poll: the last
// one's readiness reaches its own waiter and nobody else's.
TEST_F(ReactorFixture, ManyRegistrationsEachGetTheirOwnReadiness) {
  constexpr std::size_t k_count = 12;
  std::vector<std::unique_ptr<Pipe>> pipes;
  std::vector<IoSource> sources;
  pipes.reserve(k_count);
  sources.reserve(k_count);
  for (std::size_t i = 0; i < k_count; ++i) {
    pipes.push_back(std::make_unique<Pipe>());
    sources.push_back(watch(pipes.back()->read_end));
  }
  std::vector<IoSource::Wait> waits;
  waits.reserve(sources.size());
  for (const IoSource& source : sources) waits.push_back(source.readable());
  for (IoSource::Wait& wait : waits) EXPECT_FALSE(poll(wait));
  pipes.back()->put('x');
  reactor.turn(0);
  EXPECT_EQ(manual.woken, 1);
  for (std::size_t i = 0; i + 1 < waits.size(); ++i) EXPECT_FALSE(poll(waits[i])) << i;
  EXPECT_TRUE(poll(waits.back()));
}

// Both pollers keep one contract for a descriptor watched twice (a command watches standard
// input while its stream does): each registration has readiness of its own, and ending one
// leaves the other, and the descriptor, as they were.
TEST_F(ReactorFixture, ADescriptorWatchedTwiceGivesEachRegistrationItsOwnReadiness) {
  Pipe pipe;
  IoSource first = watch(pipe.read_end);
  std::optional<IoSource> second(watch(pipe.read_end));
  IoSource::Wait first_wait = first.readable();
  std::optional<IoSource::Wait> second_wait(second->readable());
  EXPECT_FALSE(poll(first_wait));
  EXPECT_FALSE(poll(*second_wait));
  pipe.put('x');
  reactor.turn(0);
  EXPECT_TRUE(poll(first_wait));
  EXPECT_TRUE(poll(*second_wait));
  second_wait.reset();
  second.reset();
  char byte = 0;
  ASSERT_EQ(::read(pipe.read_end, &byte, 1), 1) << "the descriptor is still open";
  first.clear(Interest::Readable);
  IoSource::Wait again = first.readable();
  EXPECT_FALSE(poll(again));
  pipe.put('y');
  reactor.turn(0);
  EXPECT_TRUE(poll(again)) << "the first registration still watches";
}

#ifdef TARVEL_REACTOR_POLL
// A listener's descriptor closed under it is reported once, like any other registration's,
// and then no longer asked about.
TEST_F(ReactorFixture, AListenerWhoseDescriptorWasClosedIsCalledOnce) {
  Pipe pipe;
  int calls = 0;
  Result<ReactorToken, IoError> token =
      reactor.listen(Descriptor{pipe.read_end}, Waker(&count_call, &calls));
  ASSERT_TRUE(token.ok());
  ::close(pipe.read_end);
  pipe.read_end = -1;
  reactor.turn(0);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(turn_waits(reactor, 20));
  EXPECT_EQ(calls, 1);
  reactor.remove(token.value());
}

// poll answers POLLNVAL for a descriptor closed under its registration, in every turn. It
// counts as always ready from then on: its waiters wake, and their next call reports the
// closure, instead of the turns ending at once for ever.
TEST_F(ReactorFixture, ADescriptorClosedWhileWatchedWakesItsWaitersOnce) {
  Pipe pipe;
  IoSource source = watch(pipe.read_end);
  IoSource::Wait wait = source.readable();
  EXPECT_FALSE(poll(wait));
  ::close(pipe.read_end);
  pipe.read_end = -1;
  reactor.turn(0);
  EXPECT_EQ(manual.woken, 1);
  EXPECT_TRUE(poll(wait));
  source.clear(Interest::Readable);
  IoSource::Wait again = source.readable();
  EXPECT_TRUE(poll(again)) << "clearing cannot make it block";
  EXPECT_TRUE(turn_waits(reactor, 20));
}
#endif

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
