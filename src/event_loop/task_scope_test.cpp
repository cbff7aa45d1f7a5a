/*
 * Checks `TaskScope` on an event loop: each test's body is a coroutine that spawns tasks held at
 * gates or asleep on timers, lets them progress by yielding or awaiting, and inspects the scope
 * between steps. The body returns a string for `block_on` to hand to one EXPECT_EQ, because
 * gtest's ASSERT macros use a plain `return`, which a coroutine may not contain. A mismatch
 * therefore shows which step went wrong.
 */
#include "event_loop/task_scope.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "event_loop/event_loop.h"
#include "event_loop/first_of.h"
#include "event_loop/timers.h"
#include "io/failure.h"
#include "support/event_loop_fakes.h"
#include "support/loop.h"

namespace tarvel {
namespace {

using namespace std::chrono_literals;
using testing::Gate;
using testing::make_reactor;

// Pending once, having woken itself: the tasks spawned so far get their turn.
struct YieldOnce {
  bool yielded = false;
  Poll<Done> poll(Context& cx) {
    if (yielded) return Done{};
    yielded = true;
    // Without this wake nothing would poll the awaiting body again once it reports pending.
    cx.waker.wake();
    return std::nullopt;
  }
};

Task<Result<int, Failure>> value_after(Gate& gate) { co_return co_await gate.wait(); }

Task<Result<int, Failure>> fails_after(Gate& gate) {
  (void)co_await gate.wait();
  co_return Err{Failure::from_message("the task failed")};
}

Task<Result<int, Failure>> sleeps(std::chrono::milliseconds duration, int value) {
  co_await sleep_for(duration);
  co_return value;
}

TEST(TaskScope, WakingOneTaskAmongManyPollsThatOneAlone) {
  constexpr int k_tasks = 1000;
  std::vector<Gate> gates(k_tasks);
  EventLoop loop(make_reactor());
  // The lambda is kept in a variable because the coroutine reads its captures through the closure
  // object, which has to live until the task ends.
  auto body = [&]() -> Task<std::string> {
    {
      TaskScope<int> scope;
      for (Gate& gate : gates) (void)co_await scope.spawn(value_after(gate));
      // `spawn` only schedules a task, so this turn gives each one its first poll and leaves it
      // suspended at its gate.
      co_await YieldOnce{};
      gates[500].open(7);
      co_await YieldOnce{};
      std::optional<TaskScope<int>::Finished> first = co_await scope.next();
      if (!first || first->task != 500 || first->outcome.value() != 7) co_return "wrong task";
      for (int index = 0; index < k_tasks; ++index) {
        // Gate 500 is polled once while shut and once after opening; a scope that polled all its
        // tasks on any wake would raise the other counts too.
        const int expected = index == 500 ? 2 : 1;
        if (gates[static_cast<std::size_t>(index)].polls() != expected) {
          co_return "gate " + std::to_string(index) + " was polled " +
              std::to_string(gates[static_cast<std::size_t>(index)].polls()) + " times";
        }
      }
      if (scope.running() != k_tasks - 1) co_return "the others stopped running";
    }
    // The scope has ended, and every task it held with it.
    for (Gate& gate : gates) {
      if (gate.waits_alive() != 0) co_return "a task outlived its scope";
    }
    co_return "ok";
  };
  Task<std::string> task = body();
  EXPECT_EQ(loop.block_on(task), "ok");
}

TEST(TaskScope, TheFirstFailureCancelsTheRestAndJoinCompletesWithIt) {
  Gate slow, failing, never;
  EventLoop loop(make_reactor());
  auto body = [&]() -> Task<std::string> {
    TaskScope<int> scope;
    (void)co_await scope.spawn(value_after(slow));
    (void)co_await scope.spawn(fails_after(failing));
    (void)co_await scope.spawn(value_after(never));
    // All three must be suspended at their gates first, so that the failure has waiting tasks to
    // cancel.
    co_await YieldOnce{};
    failing.open(0);
    Result<Joined, Failure> joined = co_await scope.join();
    if (joined.ok()) co_return "join succeeded";
    if (slow.waits_alive() != 0 || never.waits_alive() != 0) co_return "the rest still wait";
    if (!scope.failed() || scope.running() != 0) co_return "the scope did not fail";
    // This spawn completes at once with nothing, destroying its task before it ever starts.
    std::optional<std::uint64_t> late = co_await scope.spawn(value_after(slow));
    if (late) co_return "a failed scope took a task";
    if (slow.waits_alive() != 0) co_return "the refused task was kept";
    co_return joined.error().render_chain();
  };
  Task<std::string> task = body();
  EXPECT_EQ(loop.block_on(task), "the task failed");
}

TEST(TaskScope, NextGivesTasksInTheOrderTheyFinishOverAGrowingSet) {
  EventLoop loop(make_reactor());
  auto body = [&]() -> Task<std::string> {
    TaskScope<int> scope;
    // A task that spawns more into the same scope while the body waits on `next`.
    auto grower = [&]() -> Task<Result<int, Failure>> {
      co_await sleep_for(5ms);
      (void)co_await scope.spawn(sleeps(1ms, 30));
      (void)co_await scope.spawn(sleeps(20ms, 40));
      co_return 10;
    };
    (void)co_await scope.spawn(sleeps(40ms, 50));
    (void)co_await scope.spawn(grower());
    std::string order;
    // Task 0 ends at about 40 ms. Task 1 wakes at 5 ms, spawns tasks 2 and 3 without waiting, as
    // the scope has no limit, and finishes before either; they end near 6 and 25 ms. The loop
    // stops when `next` finds nothing running or finished.
    while (std::optional<TaskScope<int>::Finished> finished = co_await scope.next()) {
      order +=
          std::to_string(finished->outcome.value()) + "#" + std::to_string(finished->task) + " ";
    }
    co_return order;
  };
  Task<std::string> task = body();
  EXPECT_EQ(loop.block_on(task), "10#1 30#2 40#3 50#0 ");
}

TEST(TaskScope, SpawnWaitsWhileTheScopeIsFull) {
  std::vector<Gate> gates(5);
  EventLoop loop(make_reactor());
  auto body = [&]() -> Task<std::string> {
    TaskScope<int> scope(2);
    std::size_t most = 0;
    int admitted = 0;
    // Opens the gates one by one, each once the body waits for room.
    auto opener = [&]() -> Task<Result<int, Failure>> {
      for (Gate& gate : gates) {
        co_await sleep_for(1ms);
        gate.open(0);
      }
      co_return 0;
    };
    // The opener has its own scope so that it does not use one of the two places being measured.
    TaskScope<int> helpers;
    (void)co_await helpers.spawn(opener());
    for (Gate& gate : gates) {
      (void)co_await scope.spawn(value_after(gate));
      ++admitted;
      // `running` rises only when a spawn is admitted, so sampling right after each admission
      // catches the peak.
      most = std::max(most, scope.running());
    }
    Result<Joined, Failure> joined = co_await scope.join();
    if (!joined.ok() || admitted != 5) co_return "not every task ran";
    co_return "at most " + std::to_string(most);
  };
  Task<std::string> task = body();
  EXPECT_EQ(loop.block_on(task), "at most 2");
}

TEST(TaskScope, ASpawnRacedAgainstATimeoutGivesUpItsTask) {
  Gate held, refused;
  EventLoop loop(make_reactor());
  auto body = [&]() -> Task<std::string> {
    TaskScope<int> scope(1);
    (void)co_await scope.spawn(value_after(held));
    // The only place is taken, so the spawn waits and the sleep wins; the losing `Spawn` owns the
    // unstarted task and takes it along when destroyed.
    auto raced = co_await first_of(scope.spawn(value_after(refused)), sleep_for(2ms));
    if (!raced.is_second()) co_return "a full scope took the task";
    if (refused.waits_alive() != 0 || refused.polls() != 0) co_return "the lost task ran";
    scope.cancel();
    if (held.waits_alive() != 0 || scope.running() != 0 || scope.failed()) co_return "no cancel";
    co_return "ok";
  };
  Task<std::string> task = body();
  EXPECT_EQ(loop.block_on(task), "ok");
}

}  // namespace
}  // namespace tarvel
