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

// The verdict line without its newline.
const std::string k_invalid(testing::k_verdict.substr(0, testing::k_verdict.size() - 1));

TEST(VerdictRender, DeliveredLineYieldsTheVerdictsCode) {
  ScriptedSink out_sink, err_sink;
  StandardOutput out(out_sink);
  StandardError err(err_sink);
  EXPECT_EQ(render(Verdict(EXIT_INVALID_INVOCATION, k_invalid), out, err), EXIT_INVALID_INVOCATION);
  EXPECT_EQ(out_sink.accepted(), std::string(k_invalid) + "\n");
  EXPECT_TRUE(out.buffered().empty());
  EXPECT_EQ(err_sink.accepted(), "");
}

TEST(VerdictRender, EmptyMessageWritesALoneNewline) {
  ScriptedSink out_sink, err_sink;
  StandardOutput out(out_sink);
  StandardError err(err_sink);
  EXPECT_EQ(render(Verdict(EXIT_SUCCESS_CODE, ""), out, err), EXIT_SUCCESS_CODE);
  EXPECT_EQ(out_sink.accepted(), "\n");
}

TEST(VerdictRender, UndeliveredLineIsReportedOnStderrWithCodeThree) {
  struct Case {
    const char* name;
    std::vector<testing::Step> script;
    ExitCode code;
    std::string error_text;
    std::string accepted;  // what stdout took before the failure
  };
  const Case cases[] = {
      {"broken pipe",
       {fail_with(EPIPE)},
       EXIT_INVALID_INVOCATION,
       IoError::from_os_error(EPIPE).text(),
       ""},
      {"code 0 still yields 3",
       {fail_with(ENOSPC)},
       EXIT_SUCCESS_CODE,
       IoError::from_os_error(ENOSPC).text(),
       ""},
      {"zero bytes accepted",
       {accept_nothing()},
       EXIT_INVALID_INVOCATION,
       "failed to write the buffered data",
       ""},
      {"would block after part of the line",
       {accept_at_most(7), fail_with(EAGAIN)},
       EXIT_INVALID_INVOCATION,
       IoError::from_os_error(EAGAIN).text(),
       k_invalid.substr(0, 7)},
  };
  for (const auto& c : cases) {
    ScriptedSink out_sink({c.script.begin(), c.script.end()}), err_sink;
    StandardOutput out(out_sink);
    StandardError err(err_sink);
    EXPECT_EQ(render(Verdict(c.code, k_invalid), out, err), EXIT_FAILURE_CODE) << c.name;
    EXPECT_EQ(err_sink.accepted(),
              "tarvel: the verdict could not be written to stdout: " + c.error_text + "\n")
        << c.name;
    // The sink takes everything from now on, as the flush at exit may find it.
    EXPECT_TRUE(out.flush().ok()) << c.name;
    EXPECT_EQ(out_sink.accepted(), c.accepted) << c.name << ": the rest of the line came later";
  }
}

TEST(VerdictRender, FailedStderrLineStillYieldsThree) {
  ScriptedSink out_sink({fail_with(EPIPE)}), err_sink({fail_with(EPIPE)});
  StandardOutput out(out_sink);
  StandardError err(err_sink);
  EXPECT_EQ(render(Verdict(EXIT_INVALID_INVOCATION, k_invalid), out, err), EXIT_FAILURE_CODE);
}

TEST(VerdictRender, LineAcceptedInPartsIsDelivered) {
  ScriptedSink out_sink({accept_at_most(7), accept_at_most(7)}), err_sink;
  StandardOutput out(out_sink);
  StandardError err(err_sink);
  EXPECT_EQ(render(Verdict(EXIT_INVALID_INVOCATION, k_invalid), out, err), EXIT_INVALID_INVOCATION);
  EXPECT_EQ(out_sink.accepted(), std::string(k_invalid) + "\n");
}

}  // namespace
}  // namespace tarvel
