/*
 * Runs render over scripted sinks and checks the exit code it returns and the bytes each stream
 * took. The scripts range from full delivery to failure on both streams. After each run a further
 * flush checks that an undelivered line was dropped and not merely delayed.
 */
#include "verdict/verdict.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "support/expected_texts.h"
#include "support/scripted_sink.h"

namespace tarvel {
namespace {

using testing::accept_at_most;
using testing::accept_nothing;
using testing::fail_with;
using testing::ScriptedSink;
using testing::Step;
using testing::verdict_not_written;

// The verdict line without its newline.
const std::string k_invalid(testing::k_verdict.substr(0, testing::k_verdict.size() - 1));

struct RenderCase {
  const char* name;
  ExitCode code;
  std::string message;
  // The sink's answers in turn; once they run out it accepts everything, so an empty script is a
  // stream that works.
  std::vector<Step> stdout_script;
  std::vector<Step> stderr_script;
  ExitCode expected_code;
  // What the sink took, not what render tried to send: with 7 bytes accepted and then EAGAIN,
  // those 7 stay although the line is reported as not written.
  std::string expected_stdout;
  // Also empty when the report itself fails: render ignores that result and still returns 3.
  std::string expected_stderr;
};

TEST(VerdictRender, DeliveredLineYieldsItsCodeAndAnUndeliveredOneIsReportedWithCodeThree) {
  const std::string line = k_invalid + "\n";
  // Each line-break byte becomes one space, so "\r\n" gives two, and a trailing "\n" leaves a
  // space before the newline that render adds.
  const RenderCase cases[] = {
      {"delivered", EXIT_INVALID_INVOCATION, k_invalid, {}, {}, 1, line, ""},
      {"empty message is a lone newline", EXIT_SUCCESS_CODE, "", {}, {}, 0, "\n", ""},
      {"line breaks inside the message are spaces",
       EXIT_SUCCESS_CODE,
       "one\ntwo\r\nthree\n",
       {},
       {},
       0,
       "one two  three \n",
       ""},
      {"accepted in parts",
       EXIT_INVALID_INVOCATION,
       k_invalid,
       {accept_at_most(7), accept_at_most(7)},
       {},
       1,
       line,
       ""},
      {"broken pipe",
       EXIT_INVALID_INVOCATION,
       k_invalid,
       {fail_with(EPIPE)},
       {},
       3,
       "",
       verdict_not_written(EPIPE)},
      {"code 0 still yields 3",
       EXIT_SUCCESS_CODE,
       k_invalid,
       {fail_with(ENOSPC)},
       {},
       3,
       "",
       verdict_not_written(ENOSPC)},
      {"zero bytes accepted",
       EXIT_INVALID_INVOCATION,
       k_invalid,
       {accept_nothing()},
       {},
       3,
       "",
       "tarvel: the verdict could not be written to stdout: failed to write the buffered data\n"},
      {"would block after part of the line",
       EXIT_INVALID_INVOCATION,
       k_invalid,
       {accept_at_most(7), fail_with(EAGAIN)},
       {},
       3,
       k_invalid.substr(0, 7),
       verdict_not_written(EAGAIN)},
      {"the report on stderr fails too",
       EXIT_INVALID_INVOCATION,
       k_invalid,
       {fail_with(EPIPE)},
       {fail_with(EPIPE)},
       3,
       "",
       ""},
  };
  for (const RenderCase& c : cases) {
    // Built anew for each case, so no buffered bytes or line position carry over, and declared
    // before the streams, so the sinks outlive them.
    ScriptedSink out_sink({c.stdout_script.begin(), c.stdout_script.end()});
    ScriptedSink err_sink({c.stderr_script.begin(), c.stderr_script.end()});
    StandardOutput out(out_sink);
    StandardError err(err_sink);
    EXPECT_EQ(render(Verdict(c.code, c.message), out, err), c.expected_code) << c.name;
    EXPECT_EQ(out_sink.accepted(), c.expected_stdout) << c.name;
    EXPECT_EQ(err_sink.accepted(), c.expected_stderr) << c.name;
    EXPECT_TRUE(out.buffered().empty())
        << c.name << ": a delivered line is flushed, an undelivered one dropped";
    // The sink takes everything from now on, as the flush at exit may find it.
    EXPECT_TRUE(out.flush().ok()) << c.name;
    // Without the discard in render, the flush above would send the rest of the line after the 7
    // bytes of the EAGAIN case.
    EXPECT_EQ(out_sink.accepted(), c.expected_stdout)
        << c.name << ": nothing of the line comes later";
  }
}

}  // namespace
}  // namespace tarvel
