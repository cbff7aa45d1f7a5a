// `tarvel` itself, over its own table. The frame's texts are pinned byte for byte against
// the same program over an empty table (command_line_test and the others); here the listing
// and the diagnostics that depend on the table are derived from the rows, so adding a command
// changes no test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child.h"
#include "commands/table.h"
#include "example_commands/commands.h"
#include "support/expected_texts.h"

namespace tarvel::process_test {
namespace {

using namespace ::tarvel::testing;

std::vector<ListedCommand> listed_commands() {
  std::vector<ListedCommand> listed;
  for (const Command& command : commands::table()) {
    listed.push_back({command.declared.name, command.declared.description});
  }
  return listed;
}

TEST(ProcessProgram, ItsTextsFollowItsTable) {
  const std::vector<ListedCommand> listed = listed_commands();
  const std::string help = help_listing(listed);
  // A top-level diagnostic that names nothing shows where a command goes, when one can.
  const std::string usage_name = listed.empty() ? "tarvel" : "tarvel [COMMAND]";
  // The help word is a request for help only when there are commands.
  const Outcome help_word_expected =
      listed.empty()
          ? Outcome{std::string(k_verdict), unexpected_argument_diagnostic("help", usage_name),
                    Ending::exited(1)}
          : Outcome{help, "", Ending::exited(0)};
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    Outcome expected;
  };
  const Case cases[] = {
      {"no arguments", {}, {help, "", Ending::exited(0)}},
      {"--help", {"--help"}, {help, "", Ending::exited(0)}},
      {"-h", {"-h"}, {help, "", Ending::exited(0)}},
      {"-V", {"-V"}, {std::string(k_version), "", Ending::exited(0)}},
      {"--bogus",
       {"--bogus"},
       {std::string(k_verdict), unexpected_argument_diagnostic("--bogus", usage_name),
        Ending::exited(1)}},
      {"--hepl", {"--hepl"}, {std::string(k_verdict), k_hepl_diagnostic, Ending::exited(1)}},
      {"the help word", {"help"}, help_word_expected},
  };
  for (const Case& c : cases) {
    const Outcome outcome = run(program(c.arguments));
    EXPECT_EQ(outcome.out, c.expected.out) << c.name;
    EXPECT_EQ(outcome.err, c.expected.err) << c.name;
    EXPECT_EQ(outcome.ending, c.expected.ending) << c.name;
  }
}

// Each command's help is what its own --help prints, under both spellings. The program's own
// table may still be empty; the example commands run the same frame over rows that are not.
TEST(ProcessProgram, EveryCommandShowsItsHelp) {
  struct Case {
    const char* name;
    Spawn (*spawn)(const std::vector<std::string>&);
    CommandTable table;
  };
  const Case cases[] = {
      {"tarvel", program, commands::table()},
      {"the example commands", example, example_commands::table()},
  };
  ASSERT_FALSE(example_commands::table().empty());
  for (const Case& c : cases) {
    for (const Command& command : c.table) {
      const std::string name(command.declared.name);
      const std::string row = std::string(c.name) + ", " + name;
      const Outcome own = run(c.spawn({name, "--help"}));
      EXPECT_EQ(own.ending, Ending::exited(0)) << row;
      EXPECT_TRUE(own.out.starts_with(std::string(command.declared.description) +
                                      "\n\nUsage: tarvel " + name))
          << row << ": " << escaped(own.out);
      EXPECT_EQ(run(c.spawn({"help", name})).out, own.out) << row;
      EXPECT_EQ(run(c.spawn({name, "-h"})).out, own.out) << row;
    }
  }
}

}  // namespace
}  // namespace tarvel::process_test
