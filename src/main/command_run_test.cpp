#include "main/command_run.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "support/event_loop_fakes.h"
#include "support/expected_texts.h"
#include "support/scripted_sink.h"

namespace tarvel {
namespace {

using testing::c_library_error_text;
using testing::fail_with;
using testing::ManualContext;
using testing::ScriptedRandom;
using testing::ScriptedSink;

using testing::help_for;
const std::string& k_help_for_tarvel = testing::k_help;

const std::string k_bogus_diagnostic = testing::unexpected_argument_diagnostic("--bogus", "tv");

struct RunCase {
  const char* name;
  std::vector<std::string_view> arguments;
  std::vector<testing::Step> stdout_script;
  std::string expected_stdout;
  std::string expected_stderr;
  std::string expected_result;
};

TEST(CommandRun, EachOutcomeWritesItsTextsAndCompletesOnTheFirstPoll) {
  const std::string verdict = std::string(k_invalid_invocation_message) + "\n";
  const RunCase cases[] = {
      {"no arguments shows the command's own name",
       {"/opt/tv"},
       {},
       k_help_for_tarvel,
       "",
       "exit 0"},
      {"a lone escape is no command", {"tv", "--"}, {}, k_help_for_tarvel, "", "exit 0"},
      {"requested help shows the invocation name",
       {"/opt/tv", "--help"},
       {},
       help_for("tv"),
       "",
       "exit 0"},
      {"short help", {"tv", "-h"}, {}, help_for("tv"), "", "exit 0"},
      {"version", {"tv", "-V"}, {}, "tarvel 0.0.2\n", "", "exit 0"},
      {"long version", {"tv", "--version"}, {}, "tarvel 0.0.2\n", "", "exit 0"},
      {"rejected", {"tv", "--bogus"}, {}, verdict, k_bogus_diagnostic, "exit 1"},
      {"help not written",
       {"tv", "--help"},
       {fail_with(EPIPE)},
       "",
       "",
       "failure: " + c_library_error_text(EPIPE)},
      {"version not written",
       {"tv", "-V"},
       {fail_with(ENOSPC)},
       "",
       "",
       "failure: " + c_library_error_text(ENOSPC)},
      {"verdict not written",
       {"tv", "--bogus"},
       {fail_with(EPIPE)},
       "",
       k_bogus_diagnostic + testing::verdict_not_written(EPIPE),
       "exit 3"},
  };
  for (const RunCase& c : cases) {
    ScriptedSink out_sink({c.stdout_script.begin(), c.stdout_script.end()}), err_sink;
    StandardOutput out(out_sink);
    StandardError err(err_sink);
    ScriptedRandom random;
    ManualContext manual(random);
    Task<RunOutcome> task = run(c.arguments, out, err);
    Poll<RunOutcome> outcome = task.poll(manual.cx);
    ASSERT_TRUE(outcome) << c.name << ": the run has no suspension point";
    const std::string result = outcome->ok() ? "exit " + std::to_string(outcome->value())
                                             : "failure: " + outcome->error().render_chain();
    EXPECT_EQ(result, c.expected_result) << c.name;
    EXPECT_EQ(out_sink.accepted(), c.expected_stdout) << c.name;
    EXPECT_EQ(err_sink.accepted(), c.expected_stderr) << c.name;
    if (c.stdout_script.empty()) {
      EXPECT_TRUE(out.buffered().empty()) << c.name << ": every message is flushed";
    }
  }
}

}  // namespace
}  // namespace tarvel
