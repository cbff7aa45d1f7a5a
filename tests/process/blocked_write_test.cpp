// A termination signal that reaches the program while its help write is blocked on a full
// pipe. Which contender of the race is polled first is random, so exactly two endings are
// possible: the command was polled first and no handler exists yet, so the default action
// of the first signal kills the process; or the handlers were installed first, every
// interrupted write resumes, and the whole help arrives once the pipe drains. Anything else
// is a fault.
#include <gtest/gtest.h>
#include <signal.h>

#include <iostream>
#include <string>
#include <vector>

#include "child.h"
#include "support/expected_texts.h"

namespace tarvel::process_test {
namespace {

using namespace ::tarvel::testing;

enum class Result { killed, help_delivered, other };

struct BlockedRun {
  Result kind;
  std::string description;
};

// Paced: each signal is sent only once the child has taken the one before, so none merges
// with another and the child's ending can be tied to the signal that caused it.
enum class Sending { at_once, paced };

std::string state_of(bool blocked, Settled settled, std::size_t sent, std::size_t signals) {
  if (!blocked) return "never seen blocked in its write";
  const std::string after =
      " after " + std::to_string(sent) + " of " + std::to_string(signals) + " signals";
  switch (settled) {
    case Settled::ended:
      return "ended" + after;
    case Settled::blocked_again:
      return "went on waiting" + after;
    case Settled::neither:
      break;
  }
  return "never settled" + after;
}

BlockedRun signal_blocked_help(const std::vector<int>& signals, Sending sending) {
  Pipe pipe = make_pipe();
  shrink_to_one_page(pipe.write);
  const std::string filler = fill(pipe.write, /*leave_non_blocking=*/false);
  Spawn spawn;
  spawn.argv = {"tarvel", "--help"};
  spawn.out = Slot::from(pipe.write);
  Child child(spawn);
  pipe.write.reset();

  const bool blocked = wait_until_blocked_in_write(child, 1);
  Settled settled = Settled::neither;
  std::size_t sent = 0;
  if (blocked) {
    for (const int number : signals) {
      (void)::kill(child.pid(), number);
      ++sent;
      if (sending == Sending::paced &&
          (settled = wait_until_settled(child, 1)) != Settled::blocked_again)
        break;
    }
    // Draining before the child has settled would race a dying child's write against its end.
    if (sending == Sending::at_once) settled = wait_until_settled(child, 1);
  }
  const std::string drained = read_to_end(pipe.read);
  const Outcome outcome = child.finish();

  const bool filler_intact = drained.compare(0, filler.size(), filler) == 0;
  const std::string after = filler_intact ? drained.substr(filler.size()) : drained;
  if (filler_intact && outcome.err.empty()) {
    if (settled == Settled::ended && (sending == Sending::at_once || sent == 1) &&
        outcome.ending == Ending::killed_by(SIGTERM) && after.empty()) {
      return {Result::killed, ""};
    }
    if (settled == Settled::blocked_again && sent == signals.size() &&
        outcome.ending == Ending::exited(0) && after == k_help) {
      return {Result::help_delivered, ""};
    }
  }
  return {Result::other, state_of(blocked, settled, sent, signals.size()) + "; " +
                             describe(outcome.ending) + "; filler " +
                             (filler_intact ? "intact" : "damaged") + "; stdout after it: \"" +
                             escaped(after) + "\"; stderr: \"" + escaped(outcome.err) + "\""};
}

// Runs until both endings have been seen; a run with any other ending fails at once.
void expect_only_the_two_endings(const std::vector<int>& signals, Sending sending) {
  constexpr int k_most_runs = 200;
  int killed = 0;
  int delivered = 0;
  int runs = 0;
  while (runs < k_most_runs && (killed == 0 || delivered == 0)) {
    ++runs;
    const BlockedRun run = signal_blocked_help(signals, sending);
    ASSERT_NE(run.kind, Result::other) << "run " << runs << ": " << run.description;
    (run.kind == Result::killed ? killed : delivered) += 1;
  }
  std::cout << "[ endings ] " << runs << " runs: " << killed << " killed by SIGTERM, " << delivered
            << " help delivered\n";
  EXPECT_GT(killed, 0) << "never killed in " << runs << " runs: is the command never polled first?";
  EXPECT_GT(delivered, 0) << "never delivered in " << runs
                          << " runs: are the handlers never installed first?";
}

// SIGTERM first, so that a process without handlers dies of SIGTERM whatever follows.
std::vector<int> burst() {
  std::vector<int> signals = {SIGTERM};
  const int others[] = {SIGINT, SIGHUP, SIGTERM};
  for (std::size_t i = 0; signals.size() < 50; ++i) signals.push_back(others[i % 3]);
  return signals;
}

class ProcessBlockedWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const auto hidden = why_child_states_are_hidden()) GTEST_SKIP() << *hidden;
  }
};

TEST_F(ProcessBlockedWrite, SigtermEitherKillsOrTheWriteResumes) {
  expect_only_the_two_endings({SIGTERM}, Sending::at_once);
}

TEST_F(ProcessBlockedWrite, BurstOfSignalsChangesNeitherEndingNorBytes) {
  expect_only_the_two_endings(burst(), Sending::at_once);
}

// Every delivery interrupts the write on its own: a handler that is lost or reset after one
// delivery shows as a death at a later signal.
TEST_F(ProcessBlockedWrite, EachOfManySignalsInTurnResumesTheWrite) {
  expect_only_the_two_endings(burst(), Sending::paced);
}

}  // namespace
}  // namespace tarvel::process_test
