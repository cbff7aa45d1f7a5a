// say of `tarvel_example_commands`, the model of a command that takes arguments: every form
// of an option's value and of the positionals, and every diagnostic about them, as the
// caller sees them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child.h"
#include "support/expected_texts.h"

namespace tarvel::process_test {
namespace {

using namespace ::tarvel::testing;

// Compared whole with what the child prints, so spacing and line feeds count. The "\nUsage:
// tarvel" inside it is also what with_usage_name searches for when ItsHelp derives the text for
// another program name; if the two stop matching, that helper returns a text that begins with a
// note saying so, and the comparison fails.
const std::string k_say_help =
    "Repeat words\n"
    "\n"
    "Usage: tarvel say [OPTIONS] <WORDS>...\n"
    "\n"
    "Arguments:\n"
    "  <WORDS>...  The words to say\n"
    "\n"
    "Options:\n"
    "  -h, --help       Print help\n"
    "  -s, --shout      Say them in upper case\n"
    "  -t, --times <N>  How many times to say them, from 1 to 100 [default: 1]\n";

// One accepted command line. The name only labels a failed expectation, and the arguments begin
// with the command word `say`, since example() is handed them as they stand.
struct SaidCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string said;  // the verdict line, without its line feed
};

// Each row runs the example program as a child with its arguments and compares both streams and
// the ending. The count repeats the whole list of words rather than each word: `-t 2 a b` gives "a
// b a b". In a cluster, a letter that takes a value claims what follows it, so `-st2` is the flag
// s and then t with the value 2, which gives "HI HI".
TEST(ProcessSay, EveryFormOfItsArguments) {
  // Control characters fare differently by kind. The escape sequences and the \x07 vanish, so
  // "a\x07b" is said as "ab", while a line feed or carriage return becomes a space: "one\ntwo\r"
  // turns into "one two ", and two of those joined by a space give the double space in the last
  // row. The literal "a\x07" is split from "b" because b is a hexadecimal digit and would
  // otherwise extend the escape.
  const SaidCase cases[] = {
      {"one word", {"say", "hi"}, "hi"},
      {"words joined by single spaces", {"say", "a", "b  c", "d"}, "a b  c d"},
      {"--times VALUE", {"say", "--times", "2", "hi"}, "hi hi"},
      {"--times=VALUE", {"say", "--times=3", "hi"}, "hi hi hi"},
      {"-t VALUE", {"say", "-t", "2", "a", "b"}, "a b a b"},
      {"-tVALUE", {"say", "-t2", "hi"}, "hi hi"},
      {"-t=VALUE", {"say", "-t=2", "hi"}, "hi hi"},
      {"the value last in a cluster", {"say", "-st2", "hi"}, "HI HI"},
      {"the option letter last in a cluster", {"say", "-st", "2", "hi"}, "HI HI"},
      {"--shout", {"say", "--shout", "hi"}, "HI"},
      {"a flag given twice", {"say", "-s", "-ss", "hi"}, "HI"},
      {"options after the words", {"say", "hi", "there", "-t2", "-s"}, "HI THERE HI THERE"},
      {"options between the words", {"say", "a", "-t", "2", "b"}, "a b a b"},
      {"the escape makes a flag a word", {"say", "--", "--shout"}, "--shout"},
      {"everything after the escape is a word", {"say", "-s", "--", "-t", "2", "--"}, "-T 2 --"},
      {"a word after the escape and before", {"say", "a", "--", "-b"}, "a -b"},
      {"a lone dash is a word", {"say", "-"}, "-"},
      {"the most times",
       {"say", "-t100", "x"},
       [] {
         // Starts with one x and appends " x" 99 times, which makes 100 words, the upper end of
         // the range the help states. The lambda is called on the spot, so the row holds the
         // finished string.
         std::string all = "x";
         for (int time = 1; time < 100; ++time) all += " x";
         return all;
       }()},
      {"only ASCII letters are upper-cased", {"say", "-s", "caf\xC3\xA9"}, "CAF\xC3\xA9"},
      {"terminal controls are stripped",
       {"say", "\x1b[31mred\x1b[0m",
        "a\x07"
        "b"},
       "red ab"},
      {"invalid UTF-8 is shown as U+FFFD", {"say", "f\xFF"}, "f" + k_replacement_character},
      {"a word like a command", {"say", "wait-stdin", "help"}, "wait-stdin help"},
      {"the verdict stays one line", {"say", "-t2", "one\ntwo\r"}, "one two  one two "},
  };
  for (const SaidCase& c : cases) {
    const Outcome outcome = run(example(c.arguments));
    // The row leaves the line feed out, so it is added here. All of stdout is compared, so a
    // second line or a missing line feed fails too.
    EXPECT_EQ(outcome.out, c.said + "\n") << c.name;
    EXPECT_EQ(outcome.err, "") << c.name;
    EXPECT_EQ(outcome.ending, Ending::exited(0)) << c.name;
  }
}

// A request for help wins over the rest of the line: `say -st 2 --help` gives no words, which
// would otherwise be an error, and still prints the help and exits with 0.
TEST(ProcessSay, ItsHelp) {
  // The vector's type is spelled out because nested braces alone give the loop no type to deduce.
  // The temporary lives until the loop ends, so the reference to each row stays valid.
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"say", "--help"},
                                             {"say", "-h"},
                                             {"help", "say"},
                                             {"help", "say", "--help"},
                                             {"help", "say", "-h"},
                                             {"say", "-st", "2", "--help"},
                                             {"say", "hi", "-h"}}) {
    const Outcome outcome = run(example(arguments));
    EXPECT_EQ(outcome.out, k_say_help) << arguments.back();
    EXPECT_EQ(outcome.err, "") << arguments.back();
    EXPECT_EQ(outcome.ending, Ending::exited(0)) << arguments.back();
  }
  Spawn other_name = example({"help", "say"});
  // Only the name the child is told changes, not the binary that is started. The usage line shows
  // the last component of that path, so "/opt/bin/tv" appears as "Usage: tv say [OPTIONS]
  // <WORDS>...".
  other_name.argv.front() = "/opt/bin/tv";
  EXPECT_EQ(run(other_name).out, with_usage_name(k_say_help, "tv"));
}

// A diagnostic about say's own arguments: its usage line names what is at fault, and its
// closing line points to say's own help.
std::string about_say(const std::string& message, const std::string& usage) {
  // The message comes without "error: " and without a final line feed. A tip belongs at the end of
  // the message, after a blank line, because it is printed before the usage line.
  return "error: " + message + "\n\nUsage: tarvel say " + usage +
         "\n\nFor more information, try 'tarvel say --help'.\n";
}

// Covers the rejected command lines. The usage line narrows to the argument at fault, such as
// "--times <N>", "--shout" or "<WORDS>...", and falls back to "[OPTIONS] <WORDS>..." for an
// unknown argument that resembles none of them.
TEST(ProcessSay, EachDiagnostic) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    // The complete stderr. The expected stdout and exit code are the same for all rows, so the
    // loop below holds them instead.
    std::string diagnostic;
  };
  // Also the start of the two messages with a tip. A separate argument that begins with a dash is
  // not taken as the value, so `-t -5` lacks one, whereas `--times=-5` has the value -5 and fails
  // on its range instead.
  const std::string missing_times = "a value is required for '--times <N>' but none was supplied";
  // Begins with the quote that closes the rejected value, so a row adds it straight after the
  // value: "invalid value '0" + not_times reads "invalid value '0' for '--times <N>': ...". With
  // nothing between the quotes it serves the empty value.
  const std::string not_times = "' for '--times <N>': expected a decimal integer from 1 to 100";
  // The values 0 and 101 sit just outside the range from 1 to 100. The value of twenty nines
  // exceeds the largest 64-bit unsigned integer, 18446744073709551615, and must get the same
  // message rather than wrap round to some number. Repeating --times is an error even when both
  // values are 1, unlike repeating --shout, which EveryFormOfItsArguments accepts.
  const Case cases[] = {
      {"no words",
       {"say"},
       about_say("the following required arguments were not provided:\n  <WORDS>...",
                 "<WORDS>...")},
      {"only options",
       {"say", "-s", "-t", "2"},
       about_say("the following required arguments were not provided:\n  <WORDS>...",
                 "<WORDS>...")},
      {"only an escape",
       {"say", "--"},
       about_say("the following required arguments were not provided:\n  <WORDS>...",
                 "<WORDS>...")},
      {"no value at the end", {"say", "hi", "--times"}, about_say(missing_times, "--times <N>")},
      {"no value at the end of a cluster",
       {"say", "hi", "-st"},
       about_say(missing_times, "--times <N>")},
      {"a negative number is taken for an option",
       {"say", "-t", "-5", "hi"},
       about_say(missing_times + "\n\n  tip: to pass '-5' as a value, use '--times=-5'",
                 "--times <N>")},
      {"a flag where the value should be",
       {"say", "--times", "--shout", "hi"},
       about_say(missing_times + "\n\n  tip: to pass '--shout' as a value, use '--times=--shout'",
                 "--times <N>")},
      {"a value for the flag",
       {"say", "--shout=yes", "hi"},
       about_say("unexpected value 'yes' for '--shout' found; no more were expected", "--shout")},
      {"a value for the flag in a cluster",
       {"say", "-s=1", "hi"},
       about_say("unexpected value '1' for '--shout' found; no more were expected", "--shout")},
      {"a value for its help",
       {"say", "--help=1"},
       about_say("unexpected value '1' for '--help' found; no more were expected", "--help")},
      {"zero times",
       {"say", "-t0", "hi"},
       about_say("invalid value '0" + not_times, "--times <N>")},
      {"too many times",
       {"say", "--times=101", "hi"},
       about_say("invalid value '101" + not_times, "--times <N>")},
      {"a negative number attached",
       {"say", "--times=-5", "hi"},
       about_say("invalid value '-5" + not_times, "--times <N>")},
      {"not a number",
       {"say", "-t", "two", "hi"},
       about_say("invalid value 'two" + not_times, "--times <N>")},
      {"an empty value",
       {"say", "--times=", "hi"},
       about_say("invalid value '" + not_times, "--times <N>")},
      {"a sign", {"say", "-t+2", "hi"}, about_say("invalid value '+2" + not_times, "--times <N>")},
      {"too large for any integer",
       {"say", "-t99999999999999999999", "hi"},
       about_say("invalid value '99999999999999999999" + not_times, "--times <N>")},
      {"the value is quoted as typed, without its controls",
       {"say", "-t\x1b[1m7x", "hi"},
       about_say("invalid value '7x" + not_times, "--times <N>")},
      {"the option given twice",
       {"say", "-t1", "hi", "--times", "1"},
       about_say("the argument '--times <N>' cannot be used multiple times", "--times <N>")},
      {"an unknown letter is quoted with the one before it",
       {"say", "-s1"},
       about_say("unexpected argument '-s1' found\n\n  tip: to pass '-s1' as a value, use '-- -s1'",
                 "[OPTIONS] <WORDS>...")},
      {"an invalid letter is quoted with the one before it",
       {"say", "-s\xFF"},
       about_say("unexpected argument '-s" + k_replacement_character +
                     "' found\n\n  tip: to pass '-s" + k_replacement_character +
                     "' as a value, use '-- -s" + k_replacement_character + "'",
                 "[OPTIONS] <WORDS>...")},
      {"an invalid letter and its controls are quoted without the controls",
       {"say", "-s\xFF\x1b[1m"},
       about_say("unexpected argument '-s" + k_replacement_character +
                     "' found\n\n  tip: to pass '-s" + k_replacement_character +
                     "' as a value, use '-- -s" + k_replacement_character + "'",
                 "[OPTIONS] <WORDS>...")},
      {"an unknown flag",
       {"say", "hi", "--loud"},
       about_say("unexpected argument '--loud' found\n\n  tip: to pass '--loud' as a value, use "
                 "'-- --loud'",
                 "[OPTIONS] <WORDS>...")},
      {"a mistyped option",
       {"say", "--tmes", "2", "hi"},
       about_say(
           "unexpected argument '--tmes' found\n\n  tip: a similar argument exists: '--times'",
           "--times <N>")},
      {"a mistyped flag",
       {"say", "--shuot", "hi"},
       about_say(
           "unexpected argument '--shuot' found\n\n  tip: a similar argument exists: '--shout'",
           "--shout")},
      {"the top level's version is not its own",
       {"say", "-V", "hi"},
       about_say("unexpected argument '-V' found\n\n  tip: to pass '-V' as a value, use '-- -V'",
                 "[OPTIONS] <WORDS>...")},
  };
  for (const Case& c : cases) {
    const Outcome outcome = run(example(c.arguments));
    EXPECT_EQ(outcome.err, c.diagnostic) << c.name;
    // The verdict constant already ends in a line feed, so none is added here. It stays the same
    // whatever the fault is; the details are on stderr alone.
    EXPECT_EQ(outcome.out, k_verdict) << c.name;
    EXPECT_EQ(outcome.ending, Ending::exited(1)) << c.name;
  }
}

}  // namespace
}  // namespace tarvel::process_test
