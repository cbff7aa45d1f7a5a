#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/scan.h"
#include "command/command.h"
#include "io/internal_fault.h"
#include "support/command_tables.h"
#include "support/expected_texts.h"
#include "support/scripted_sink.h"

namespace tarvel {
namespace {

namespace tables = testing;

// send's context for an argument vector the scan accepts; the vector must outlive it.
struct Sent {
  explicit Sent(std::vector<std::string> argv)
      : argv_(std::move(argv)), views_(tables::views_of(argv_)), out_(out_sink), err_(err_sink) {
    cli::CommandDefinition definition = cli::cli_definition(tables::k_argument_commands);
    cli::ParseOutcome outcome = cli::scan_arguments(definition, views_);
    chosen_ = std::get<cli::CommandChosen>(std::move(outcome));
    context.emplace(tables::k_argument_commands[chosen_.command], chosen_, out_, err_, children_);
  }

  std::vector<std::string> argv_;
  std::vector<std::string_view> views_;
  testing::ScriptedSink out_sink, err_sink;
  StandardOutput out_;
  StandardError err_;
  cli::CommandChosen chosen_{};
  ChildRegistry children_;
  std::optional<CommandContext> context;
};

const cli::FlagSpec& k_force = tables::k_send_flags[0];
const cli::FlagSpec& k_quiet = tables::k_send_flags[1];
const cli::OptionSpec& k_times = tables::k_send_options[0];
const cli::OptionSpec& k_level = tables::k_send_options[1];
const cli::OptionSpec& k_to = tables::k_send_options[2];
const cli::PositionalSpec& k_file = tables::k_send_positionals[0];
const cli::PositionalSpec& k_note = tables::k_send_positionals[1];

TEST(CommandArguments, GivesWhatEachDeclarationGot) {
  Sent sent({"tv", "send", "-ft7", "f\xFF", "--to=\x1b[1mhost", "--", "-n"});
  const CommandContext& context = *sent.context;
  EXPECT_TRUE(context.flag(k_force));
  EXPECT_FALSE(context.flag(k_quiet));
  ASSERT_TRUE(context.value(k_times));
  EXPECT_EQ(context.value(k_times)->bytes(), "7");
  EXPECT_FALSE(context.value(k_level)) << "neither given nor defaulted";
  const std::optional<ArgumentValue> to = context.value(k_to);
  ASSERT_TRUE(to);
  EXPECT_EQ(to->bytes(), "\x1b[1mhost");
  EXPECT_EQ(to->shown(), "\x1b[1mhost");
  EXPECT_EQ(to->shown_plain(), "host");
  EXPECT_EQ(to->shown_escaped(), "\\x1b[1mhost");
  const ArgumentValues file = context.values(k_file);
  ASSERT_EQ(file.size(), 1u);
  EXPECT_EQ(file[0].bytes(), "f\xFF");
  EXPECT_EQ(file[0].shown(), "f" + testing::k_replacement_character);
  const ArgumentValues note = context.values(k_note);
  ASSERT_EQ(note.size(), 1u);
  EXPECT_EQ(note[0].bytes(), "-n");
  EXPECT_EQ(context.arguments().size(), 5u) << "every argument after the name, as given";
}

TEST(CommandArguments, ADefaultStandsInForAValueNotGiven) {
  Sent sent({"tv", "send", "--to", "h", "f"});
  ASSERT_TRUE(sent.context->value(k_times));
  EXPECT_EQ(sent.context->value(k_times)->bytes(), "1");
  EXPECT_TRUE(sent.context->values(k_note).empty());
}

TEST(CommandArguments, ReadsANumberOrRejectsItWithTheFramesDiagnostic) {
  struct Row {
    const char* value;
    std::optional<std::int64_t> number;
  };
  const Row rows[] = {{"1", 1},
                      {"100", 100},
                      {"007", 7},
                      {"0", std::nullopt},
                      {"101", std::nullopt},
                      {"-1", std::nullopt},
                      {"", std::nullopt},
                      {"1x", std::nullopt},
                      {" 1", std::nullopt},
                      {"+1", std::nullopt},
                      {"9223372036854775808", std::nullopt}};
  for (const Row& row : rows) {
    Sent sent({"tv", "send", "--to=h", "f", std::string("--times=") + row.value});
    Result<std::int64_t, Verdict> number = sent.context->number(k_times, 1, 100);
    if (row.number) {
      ASSERT_TRUE(number.ok()) << row.value;
      EXPECT_EQ(number.value(), *row.number);
      EXPECT_EQ(sent.err_sink.accepted(), "");
      continue;
    }
    ASSERT_FALSE(number.ok()) << row.value;
    EXPECT_EQ(number.error().code(), EXIT_INVALID_INVOCATION) << row.value;
    EXPECT_EQ(std::string(number.error().message()) + "\n", testing::k_verdict);
    EXPECT_EQ(sent.err_sink.accepted(),
              "error: invalid value '" + std::string(row.value) +
                  "' for '--times <N>': expected a decimal integer from 1 to 100\n\n"
                  "Usage: tv send --times <N>\n\nFor more information, try 'tv send --help'.\n")
        << row.value;
  }
  Sent extremes({"tv", "send", "--to=h", "f", "-t-9223372036854775808"});
  const Result<std::int64_t, Verdict> least =
      extremes.context->number(k_times, std::numeric_limits<std::int64_t>::min(), 0);
  ASSERT_TRUE(least.ok());
  EXPECT_EQ(least.value(), std::numeric_limits<std::int64_t>::min());
}

TEST(CommandArguments, ReadsANumberFromAPositional) {
  Sent sent({"tv", "send", "--to=h", "12", "x"});
  const Result<std::int64_t, Verdict> file = sent.context->number(k_file, 0, 1, 20);
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file.value(), 12);
  const Result<std::int64_t, Verdict> note = sent.context->number(k_note, 0, 1, 20);
  ASSERT_FALSE(note.ok());
  EXPECT_EQ(note.error().code(), EXIT_INVALID_INVOCATION);
  EXPECT_EQ(sent.err_sink.accepted(),
            "error: invalid value 'x' for '[NOTE]': expected a decimal integer from 1 to 20\n\n"
            "Usage: tv send [NOTE]\n\nFor more information, try 'tv send --help'.\n");
}

TEST(CommandArguments, RejectsAValueItReadWithTheFramesDiagnostic) {
  Sent sent({"tv", "send", "--to=h", "\x1b[1mf", "n"});
  const Verdict on_positional = sent.context->reject(k_file, 0, "no such file");
  EXPECT_EQ(on_positional.code(), EXIT_INVALID_INVOCATION);
  const Verdict on_option = sent.context->reject(k_to, "unknown host");
  EXPECT_EQ(sent.err_sink.accepted(),
            "error: invalid value 'f' for '<FILE>': no such file\n\nUsage: tv send <FILE>\n\n"
            "For more information, try 'tv send --help'.\n"
            "error: invalid value 'h' for '--to <HOST>': unknown host\n\n"
            "Usage: tv send --to <HOST>\n\nFor more information, try 'tv send --help'.\n");
}

// The declaration is the key: one of another row, even of the same name, is a fault of the
// command, not a silent "not given".
TEST(CommandArguments, ADeclarationOfAnotherRowIsAFault) {
  Sent sent({"tv", "send", "--to=h", "f", "-f"});
  const cli::FlagSpec same_name = k_force;
  EXPECT_THROW((void)sent.context->flag(same_name), InternalFault);
  const cli::OptionSpec other_option = k_times;
  EXPECT_THROW((void)sent.context->value(other_option), InternalFault);
  EXPECT_THROW((void)sent.context->number(k_level, 1, 2), InternalFault)
      << "no value to read a number from";
  EXPECT_THROW((void)sent.context->reject(k_note, 0, "none given"), InternalFault);
}

}  // namespace
}  // namespace tarvel
