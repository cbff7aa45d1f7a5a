// The executable's terminate handler, in a probe linked as the executable is: whichever C++
// runtime the build uses, an exception that escapes gives one "tarvel: " line, then abort.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "child.h"

namespace tarvel::process_test {
namespace {

TEST(ProcessTerminateHandler, EachWayToTerminateWritesOneTarvelLineThenAborts) {
  struct Case {
    const char* how;
    std::string err;
  };
  const Case cases[] = {
      {"exception", "tarvel: terminate called: the probe's fault\n"},
      {"unknown", "tarvel: terminate called: an unknown exception\n"},
      {"terminate", "tarvel: terminate called\n"},
  };
  for (const Case& c : cases) {
    Spawn spawn;
    spawn.binary = TARVEL_TERMINATE_PROBE_BINARY;
    spawn.argv = {"tarvel_terminate_probe", c.how};
    const Outcome outcome = run(spawn);
    EXPECT_EQ(outcome.out, "") << c.how;
    EXPECT_EQ(outcome.err, c.err) << c.how;
    EXPECT_EQ(outcome.ending, Ending::killed_by(SIGABRT)) << c.how;
  }
}

}  // namespace
}  // namespace tarvel::process_test
