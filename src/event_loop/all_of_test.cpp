/*
 * Drives all_of by hand over gates that the tests open one at a time, once to full success and
 * once to a failure. Each poll of the whole polls the operations still running, so results gather
 * across polls until the last one arrives or one fails.
 */
#include "event_loop/all_of.h"

#include <gtest/gtest.h>

#include <string>

#include "io/io_error.h"
#include "io/result.h"
#include "support/event_loop_fakes.h"

namespace tarvel {
namespace {

using testing::Gate;
using testing::ManualContext;
using testing::ScriptedRandom;

// Completes with the gate's value as a status: negative values fail.
Task<Result<int, IoError>> checked(Gate& gate) {
  const int value = co_await gate.wait();
  if (value < 0) co_return Err{IoError::fixed("negative")};
  co_return value;
}

TEST(AllOf, CompletesWithEveryResultInOrderOnceAllHave) {
  ScriptedRandom random({2, 0, 1});
  ManualContext manual{random};
  Gate a, b, c;
  // b's plain int has no `ok()`, so it can never count as a failure, whatever its value.
  auto all = all_of(checked(a), b.wait(), checked(c));
  EXPECT_FALSE(all.poll(manual.cx));
  c.open(3);
  a.open(1);
  EXPECT_FALSE(all.poll(manual.cx));
  EXPECT_EQ(random.last_bound(), 3U) << "the start is drawn among all three";
  const int b_polls = b.polls();
  b.open(2);
  auto done = all.poll(manual.cx);
  ASSERT_TRUE(done);
  EXPECT_TRUE(done->ok());
  EXPECT_EQ(std::get<0>(done->results)->value(), 1);
  EXPECT_EQ(*std::get<1>(done->results), 2);
  EXPECT_EQ(std::get<2>(done->results)->value(), 3);
  // One more poll of the whole is one more poll of b.
  EXPECT_EQ(b.polls(), b_polls + 1);
  EXPECT_EQ(a.waits_alive() + b.waits_alive() + c.waits_alive(), 0);
}

TEST(AllOf, TheFirstFailureEndsItAndDestroysTheRest) {
  ScriptedRandom random;
  ManualContext manual{random};
  Gate a, b, c;
  auto all = all_of(checked(a), checked(b), checked(c));
  EXPECT_FALSE(all.poll(manual.cx));
  a.open(1);
  b.open(-1);
  // This poll has to reach a before b: b's failure ends it at once, and a's result would otherwise
  // be missing.
  auto done = all.poll(manual.cx);
  ASSERT_TRUE(done);
  EXPECT_FALSE(done->ok());
  EXPECT_EQ(done->failed, 1U);
  EXPECT_TRUE(std::get<0>(done->results)) << "a finished before the failure";
  EXPECT_FALSE(std::get<1>(done->results)->ok());
  EXPECT_FALSE(std::get<2>(done->results)) << "c was cancelled";
  EXPECT_EQ(c.waits_alive(), 0) << "c's wait went with it";
}

}  // namespace
}  // namespace tarvel
