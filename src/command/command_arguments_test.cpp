/*
 * Checks how a command reads its arguments by running real argument vectors through the scan and
 * asking the resulting context. `Sent` holds everything one context refers to, so each test builds
 * one from a vector and queries it with the table's own declaration objects. The tests cover
 * lookups and defaults, numbers, durations, the run of a last positional, and rejections with
 * their exact diagnostics. Faults of the command are expected as `InternalFault` exceptions, and
 * the scripted error sink shows that reading a value writes nothing.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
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

// The context of a command of the table for an argument vector the scan accepts; send's by
// default. The vector must outlive it.
struct Sent {
  // Members are initialized in the order they are declared, which this list relies on: the views
  // are taken from the strings after these have moved into `argv_`, and the streams are built over
  // sinks that already exist. The views and the context point into this object, so it must stay
  // where it was built.
  explicit Sent(std::vector<std::string> argv,
                std::span<const cli::CommandSpec> table = tables::k_argument_commands)
      : argv_(std::move(argv)), views_(tables::views_of(argv_)), out_(out_sink), err_(err_sink) {
    cli::CommandDefinition definition = cli::cli_definition(table);
    cli::ParseOutcome outcome = cli::scan_arguments(definition, views_);
    // Throws when the scan did not choose a command, so a test with a vector the scan rejects
    // fails here rather than running on an empty context.
    chosen_ = std::get<cli::CommandChosen>(std::move(outcome));
    // Comes last because it needs the chosen command's index. The row is taken from the table
    // itself, not copied, so the declarations the tests pass are the ones its lists hold.
    context.emplace(table[chosen_.command], chosen_, out_, err_, children_);
  }

  std::vector<std::string> argv_;
  std::vector<std::string_view> views_;
  testing::ScriptedSink out_sink, err_sink;
  StandardOutput out_;
  StandardError err_;
  cli::CommandChosen chosen_{};
  ChildRegistry children_;
  // Optional because it can only be built once the scan has run in the constructor's body.
  // Declared last, it is destroyed first, before the members it refers to.
  std::optional<CommandContext> context;
};

// These are references on purpose: lookups go by address, so a copy held here would fault in every
// test that used it.
const cli::FlagSpec& k_force = tables::k_send_flags[0];
const cli::FlagSpec& k_quiet = tables::k_send_flags[1];
const cli::OptionSpec& k_times = tables::k_send_options[0];
const cli::OptionSpec& k_level = tables::k_send_options[1];
const cli::OptionSpec& k_to = tables::k_send_options[2];
const cli::PositionalSpec& k_file = tables::k_send_positionals[0];
const cli::PositionalSpec& k_note = tables::k_send_positionals[1];
const cli::OptionSpec& k_timeout = tables::k_run_options[0];
const cli::PositionalSpec& k_program = tables::k_run_positionals[0];
const cli::PositionalSpec& k_program_arguments = tables::k_run_positionals[1];
const cli::PositionalSpec& k_exec_arguments = tables::k_exec_positionals[0];

TEST(CommandArguments, GivesWhatEachDeclarationGot) {
  // Packs several forms into one vector: -ft7 is the flag -f followed by -t with its value
  // attached, and the -- makes -n a positional instead of an option.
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
  // The whole control sequence goes, its printable [1m included, not just the escape byte.
  EXPECT_EQ(to->shown_plain(), "host");
  // Nothing is dropped in this form: the escape byte becomes the four characters \x1b and the rest
  // stays.
  EXPECT_EQ(to->shown_escaped(), "\\x1b[1mhost");
  const ArgumentValues file = context.values(k_file);
  ASSERT_EQ(file.size(), 1u);
  EXPECT_EQ(file[0].bytes(), "f\xFF");
  EXPECT_EQ(file[0].shown(), "f" + testing::k_replacement_character);
  const ArgumentValues note = context.values(k_note);
  ASSERT_EQ(note.size(), 1u);
  EXPECT_EQ(note[0].bytes(), "-n");
  // The five are -ft7, the file, --to with its value, -- and -n. The separator counts here
  // although no positional took it.
  EXPECT_EQ(context.arguments().size(), 5u) << "every argument after the name, as given";
}

TEST(CommandArguments, ADefaultStandsInForAValueNotGiven) {
  Sent sent({"tv", "send", "--to", "h", "f"});
  ASSERT_TRUE(sent.context->value(k_times));
  // The default goes through the same type as a given value, as text and not as a number.
  EXPECT_EQ(sent.context->value(k_times)->bytes(), "1");
  EXPECT_TRUE(sent.context->values(k_note).empty());
}

TEST(CommandArguments, ReadsANumberOrRejectsItWithTheFramesDiagnostic) {
  struct Row {
    const char* value;
    std::optional<std::int64_t> number;
  };
  // The range is 1 to 100, so 0 and 101 sit just outside its inclusive bounds. Leading zeros are
  // plain decimal, while a plus sign or a space is not part of the grammar. The empty row shows
  // that the default 1, which would be accepted, does not step in for an empty value. The last row
  // is one above the largest 64-bit value and fails in the conversion, yet gets the same reason as
  // the others.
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
    // The value is attached with an equals sign, so an empty text or one starting with a minus
    // sign still belongs to the option.
    Sent sent({"tv", "send", "--to=h", "f", std::string("--times=") + row.value});
    Result<std::int64_t, Rejection> number = sent.context->number(k_times, 1, 100);
    if (row.number) {
      ASSERT_TRUE(number.ok()) << row.value;
      EXPECT_EQ(number.value(), *row.number);
      EXPECT_EQ(sent.err_sink.accepted(), "");
      continue;
    }
    ASSERT_FALSE(number.ok()) << row.value;
    EXPECT_EQ(sent.err_sink.accepted(), "") << "the frame writes it, not the read";
    EXPECT_EQ(number.error().diagnostic(),
              "error: invalid value '" + std::string(row.value) +
                  "' for '--times <N>': expected a decimal integer from 1 to 100\n\n"
                  "Usage: tv send --times <N>\n\nFor more information, try 'tv send --help'.\n")
        << row.value;
  }
  // The least 64-bit value must survive the conversion, which works only because digits are
  // accumulated as negatives.
  Sent extremes({"tv", "send", "--to=h", "f", "-t-9223372036854775808"});
  const Result<std::int64_t, Rejection> least =
      extremes.context->number(k_times, std::numeric_limits<std::int64_t>::min(), 0);
  ASSERT_TRUE(least.ok());
  EXPECT_EQ(least.value(), std::numeric_limits<std::int64_t>::min());
}

TEST(CommandArguments, ReadsANumberFromAPositional) {
  // One vector gives both outcomes: 12 lies within 1 to 20, while x stops the conversion at its
  // first character.
  Sent sent({"tv", "send", "--to=h", "12", "x"});
  const Result<std::int64_t, Rejection> file = sent.context->number(k_file, 0, 1, 20);
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file.value(), 12);
  const Result<std::int64_t, Rejection> note = sent.context->number(k_note, 0, 1, 20);
  ASSERT_FALSE(note.ok());
  EXPECT_EQ(note.error().diagnostic(),
            "error: invalid value 'x' for '[NOTE]': expected a decimal integer from 1 to 20\n\n"
            "Usage: tv send [NOTE]\n\nFor more information, try 'tv send --help'.\n");
}

TEST(CommandArguments, ARemainderGivesEveryArgumentFromItsFirstOn) {
  // The -t 5 before sh is the command's own option. From sh on nothing is scanned as one, so even
  // -- and --help reach the last positional unchanged.
  Sent run({"tv", "run", "-t", "5", "sh", "-c", "--", "--help"}, tables::k_program_commands);
  const ArgumentValues program = run.context->values(k_program);
  ASSERT_EQ(program.size(), 1u);
  EXPECT_EQ(program[0].bytes(), "sh");
  const ArgumentValues arguments = run.context->values(k_program_arguments);
  ASSERT_EQ(arguments.size(), 3u);
  EXPECT_EQ(arguments[0].bytes(), "-c");
  EXPECT_EQ(arguments[1].bytes(), "--");
  EXPECT_EQ(arguments[2].bytes(), "--help");
  EXPECT_EQ(run.context->value(k_timeout)->bytes(), "5");
  // With nothing after sh, the last positional ends where the first did and its run is empty.
  Sent alone({"tv", "run", "sh"}, tables::k_program_commands);
  EXPECT_TRUE(alone.context->values(k_program_arguments).empty());
  // What a `Program` is given, and a positional of one argument read as one.
  EXPECT_EQ(std::vector<std::string_view>(arguments.bytes().begin(), arguments.bytes().end()),
            (std::vector<std::string_view>{"-c", "--", "--help"}));
  EXPECT_EQ(run.context->value(k_program).bytes(), "sh");
  // Reading a single argument demands exactly one: none here and three in the next check both
  // fault.
  EXPECT_THROW((void)alone.context->value(k_program_arguments), InternalFault)
      << "a positional that took none";
  EXPECT_THROW((void)run.context->value(k_program_arguments), InternalFault)
      << "one that took several";
}

// The whole grammar, by the texts it takes and those it does not, between 0s and 1h unless a
// row says otherwise.
TEST(CommandArguments, ReadsADurationExactlyOrRejectsItWithTheFramesDiagnostic) {
  using std::chrono::nanoseconds;
  using namespace std::chrono_literals;
  // The defaults let most rows give just a text and its result; `range` is the wording expected in
  // the diagnostic and must agree with `least` and `most`.
  struct Row {
    const char* value;
    std::optional<nanoseconds> duration;
    nanoseconds least = 0ns;
    nanoseconds most = 1h;
    const char* range = "from 0s to 1h";
  };
  // Fractions of a nanosecond round up: 0.0000000001 is 0.1ns and gives 1ns, and 0.0000000015
  // gives 2ns. The bounds hold for the exact value too: 0.9999999ms would round up to 1ms, yet it
  // is rejected when the least is 1ms. Near the top, 9223372036.8547758069 rounds up to the
  // largest count and passes, while 9223372036.8547758071 is past it. In hours, 2562047h is
  // 9223369200 seconds and still fits, but 2562048h does not.
  const Row rows[] = {
      {"0", 0ns},
      {"0s", 0ns},
      {"0.0h", 0ns},
      {"1.5", 1500ms},
      {"250ms", 250ms},
      {"2s", 2s},
      {"1m", 1min},
      {"0.5m", 30s},
      {"1h", 1h},
      {"3600", 1h},
      {"60m", 1h},
      {"007", 7s},
      {"00000000000000000000000000000001s", 1s},
      {"1.000000001", 1s + 1ns},
      {"1.5ms", 1500us},
      {"0.0000000001", 1ns},
      {"0.0000000015", 2ns},
      {"0.0000001ms", 1ns},
      {"0.00000000000000000000000000001h", 1ns},
      {"3599.9999999999", 1h},
      {"", std::nullopt},
      {"1.", std::nullopt},
      {".5", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1 s", std::nullopt},
      {"1S", std::nullopt},
      {"1us", std::nullopt},
      {"1ns", std::nullopt},
      {"1min", std::nullopt},
      {"1m30s", std::nullopt},
      {"1e3", std::nullopt},
      {"1,5", std::nullopt},
      {"1..5", std::nullopt},
      {"1.5.5", std::nullopt},
      {"0x10", std::nullopt},
      {"s", std::nullopt},
      {"ms", std::nullopt},
      {"3600.0000000001", std::nullopt},
      {"61m", std::nullopt},
      {"2h", std::nullopt},
      {"9223372036854775808", std::nullopt},
      {"99999999999999999999999h", std::nullopt},
      {"2562047.8h", std::nullopt},
      {"2562047h", nanoseconds(9'223'369'200'000'000'000), 0ns, nanoseconds::max()},
      {"2562047.7880152h", nanoseconds(9'223'372'036'854'720'000), 0ns, nanoseconds::max()},
      {"2562047.7880153h", std::nullopt, 0ns, nanoseconds::max(),
       "from 0s to 9223372036.854775807s"},
      {"2562048h", std::nullopt, 0ns, nanoseconds::max(), "from 0s to 9223372036.854775807s"},
      {"9223372036.854775807", nanoseconds::max(), 0ns, nanoseconds::max()},
      {"9223372036.8547758069", nanoseconds::max(), 0ns, nanoseconds::max()},
      {"9223372036.8547758071", std::nullopt, 0ns, nanoseconds::max(),
       "from 0s to 9223372036.854775807s"},
      {"1ms", 1ms, 1ms, 10s},
      {"0", std::nullopt, 1ms, 10s, "from 1ms to 10s"},
      {"0.9999999ms", std::nullopt, 1ms, 10s, "from 1ms to 10s"},
      {"10.0000000001", std::nullopt, 1ms, 10s, "from 1ms to 10s"},
      {"1.5", std::nullopt, 2s, 90s, "from 2s to 90s"},
  };
  for (const Row& row : rows) {
    // A new context for each row keeps the error sink's text from carrying over to the next one.
    Sent sent({"tv", "run", std::string("--timeout=") + row.value, "sh"},
              tables::k_program_commands);
    Result<nanoseconds, Rejection> duration =
        sent.context->duration(k_timeout, row.least, row.most);
    if (row.duration) {
      ASSERT_TRUE(duration.ok()) << row.value;
      EXPECT_EQ(duration.value().count(), row.duration->count()) << row.value;
      EXPECT_EQ(sent.err_sink.accepted(), "") << row.value;
      continue;
    }
    ASSERT_FALSE(duration.ok()) << row.value;
    EXPECT_EQ(sent.err_sink.accepted(), "") << row.value;
    // The bounds appear in the message in readable units, such as 1h or 1ms, and the largest one
    // as seconds with all nine decimals.
    EXPECT_EQ(duration.error().diagnostic(),
              "error: invalid value '" + std::string(row.value) +
                  "' for '--timeout <DURATION>': expected a duration " + row.range +
                  ": a number of seconds (1.5) or one with ms, s, m or h (250ms, 2s, 1m)\n\n"
                  "Usage: tv run --timeout <DURATION>\n\n"
                  "For more information, try 'tv run --help'.\n")
        << row.value;
  }
}

TEST(CommandArguments, ReadsADurationFromAPositional) {
  using namespace std::chrono_literals;
  // Both arguments go to the one positional of exec, so the index picks between them: 2.5m is 150
  // seconds, and soon is no duration.
  Sent sent({"tv", "exec", "2.5m", "soon"}, tables::k_program_commands);
  const Result<std::chrono::nanoseconds, Rejection> first =
      sent.context->duration(k_exec_arguments, 0, 0s, 1h);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first.value(), 150s);
  const Result<std::chrono::nanoseconds, Rejection> second =
      sent.context->duration(k_exec_arguments, 1, 0s, 1h);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().diagnostic(),
            "error: invalid value 'soon' for '[ARGS]...': expected a duration from 0s to 1h: a "
            "number of seconds (1.5) or one with ms, s, m or h (250ms, 2s, 1m)\n\n"
            "Usage: tv exec [ARGS]...\n\nFor more information, try 'tv exec --help'.\n");
  // Index 2 is past the two arguments, which is the command's mistake and not the user's, so it
  // throws instead of giving a rejection.
  EXPECT_THROW((void)sent.context->duration(k_exec_arguments, 2, 0s, 1h), InternalFault)
      << "an argument it was not given";
  // The argument 2.5m would fit below 1h; the range check throws before it is read.
  EXPECT_THROW((void)sent.context->duration(k_exec_arguments, 0, -1s, 1h), InternalFault)
      << "a range below zero";
  EXPECT_THROW((void)sent.context->duration(k_exec_arguments, 0, 2s, 1s), InternalFault)
      << "an empty range";
}

TEST(CommandArguments, RejectsAValueItReadWithTheFramesDiagnostic) {
  // The file's name begins with a terminal control sequence, to show that the diagnostic quotes
  // only the f that follows it.
  Sent sent({"tv", "send", "--to=h", "\x1b[1mf", "n"});
  const Rejection on_positional = sent.context->reject(k_file, 0, "no such file");
  EXPECT_EQ(on_positional.diagnostic(),
            "error: invalid value 'f' for '<FILE>': no such file\n\nUsage: tv send <FILE>\n\n"
            "For more information, try 'tv send --help'.\n");
  // Without an index, the option's single value is quoted.
  const Rejection on_option = sent.context->reject(k_to, "unknown host");
  // Rejecting only builds the text; writing it is left to whoever gets the rejection.
  EXPECT_EQ(sent.err_sink.accepted(), "");
  EXPECT_EQ(on_option.diagnostic(),
            "error: invalid value 'h' for '--to <HOST>': unknown host\n\n"
            "Usage: tv send --to <HOST>\n\nFor more information, try 'tv send --help'.\n");
}

// The declaration is the key: one of another row, even of the same name, is a fault of the
// command, not a silent "not given".
TEST(CommandArguments, ADeclarationOfAnotherRowIsAFault) {
  // The flag -f is given, so a lookup by name would answer true below; the fault shows that the
  // address decides.
  Sent sent({"tv", "send", "--to=h", "f", "-f"});
  // A copy equal in every field but at another address, standing in for a declaration of the same
  // name in another row.
  const cli::FlagSpec same_name = k_force;
  EXPECT_THROW((void)sent.context->flag(same_name), InternalFault);
  const cli::OptionSpec other_option = k_times;
  EXPECT_THROW((void)sent.context->value(other_option), InternalFault);
  // The declaration is right here, but --level was neither given nor has a default, so there is no
  // text to convert.
  EXPECT_THROW((void)sent.context->number(k_level, 1, 2), InternalFault)
      << "no value to read a number from";
  // NOTE took no argument, so index 0 is already out of range and there is no value to quote.
  EXPECT_THROW((void)sent.context->reject(k_note, 0, "none given"), InternalFault);
}

}  // namespace
}  // namespace tarvel
