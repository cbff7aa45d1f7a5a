// What the built program prints for each kind of command line, byte for byte, on which
// stream, in which order, and with which exit code.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "child.h"
#include "support/expected_texts.h"

namespace tarvel::process_test {
namespace {

using namespace ::tarvel::testing;

// Compares both streams and the exit code of an accepted command line. Standard output and
// standard error go to separate pipes, so a text on the wrong stream fails even when its bytes are
// right.
TEST(ProcessCommandLine, AcceptedLinesPrintTheirTextOnStdoutAndExitZero) {
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    std::string out;
  };
  // The first deciding flag wins and what follows it is not examined: `-hV` gives the help, `-Vh`
  // the version, and `--help --bogus` exits 0 without a word about `--bogus`.
  const Case cases[] = {
      {"no arguments", {"tarvel"}, k_help},
      {"-h", {"tarvel", "-h"}, k_help},
      {"--help", {"tarvel", "--help"}, k_help},
      {"-V", {"tarvel", "-V"}, std::string(k_version)},
      {"--version", {"tarvel", "--version"}, std::string(k_version)},
      {"a lone --", {"tarvel", "--"}, k_help},
      {"-hV", {"tarvel", "-hV"}, k_help},
      {"-Vh", {"tarvel", "-Vh"}, std::string(k_version)},
      {"-h=1", {"tarvel", "-h=1"}, k_help},
      {"--help before a bad argument", {"tarvel", "--help", "--bogus"}, k_help},
  };
  for (const Case& c : cases) {
    // The defaults of Spawn do the rest: the program over the empty command table, /dev/null as
    // input and both outputs captured.
    Spawn spawn;
    spawn.argv = c.argv;
    const Outcome outcome = run(spawn);
    EXPECT_EQ(outcome.out, c.out) << c.name;
    EXPECT_EQ(outcome.err, "") << c.name;
    EXPECT_EQ(outcome.ending, Ending::exited(0)) << c.name;
  }
}

// Runs every case twice, because two separate pipes show which stream got which text but not which
// came first. The second run joins the streams to pin the order.
TEST(ProcessCommandLine, RejectedLinesPutTheDiagnosticOnStderrBeforeTheVerdict) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string diagnostic;
  };
  // Arguments are judged from left to right, so `--bogus --help` is an error here while `--help
  // --bogus` is accepted in the test above. Control sequences are dropped from the echoed
  // argument, a tab stays, and an invalid byte turns into the replacement character. The BEL
  // literal is split in two because a hex escape takes every hex digit after it: unsplit, `\x07b`
  // would be the single character 0x7b.
  const Case cases[] = {
      {"unknown long flag", {"--bogus"}, std::string(k_bogus_diagnostic)},
      {"unknown long flag near help", {"--hepl"}, k_hepl_diagnostic},
      {"unknown long flag with a value", {"--hepl=3"}, k_hepl_diagnostic},
      {"unknown long flag near version", {"--v"}, k_v_diagnostic},
      {"long flags are case-sensitive", {"--HELP"}, unexpected_argument_diagnostic("--HELP")},
      {"a value for --help", {"--help=1"}, k_help_value_diagnostic},
      {"an empty value for --version", {"--version="}, unexpected_value_diagnostic("", "version")},
      {"unknown short letter", {"-x"}, k_x_diagnostic},
      {"unknown letter before h", {"-xh"}, k_x_diagnostic},
      {"bare word", {"foo"}, unexpected_argument_diagnostic("foo")},
      {"word after --", {"--", "foo"}, unexpected_argument_diagnostic("foo")},
      {"--help after --", {"--", "--help"}, unexpected_argument_diagnostic("--help")},
      {"bad flag before --help", {"--bogus", "--help"}, std::string(k_bogus_diagnostic)},
      {"empty argument", {""}, unexpected_argument_diagnostic("")},
      {"colour sequences", {"\x1b[31mred\x1b[0m"}, unexpected_argument_diagnostic("red")},
      {"unfinished control sequence", {"x\x1b["}, unexpected_argument_diagnostic("x")},
      {"BEL",
       {"a\x07"
        "b"},
       unexpected_argument_diagnostic("ab")},
      {"tab is kept", {"a\tb"}, unexpected_argument_diagnostic("a\tb")},
      {"invalid UTF-8", {"f\xff"}, unexpected_argument_diagnostic("f" + k_replacement_character)},
      {"long flag name not valid UTF-8",
       {"--he\xff"},
       suggestion_diagnostic("--he" + k_replacement_character, "help")},
  };
  for (const Case& c : cases) {
    Spawn spawn;
    // The vector reaches the child as it stands, first element included, so the program's name has
    // to be put before the arguments.
    spawn.argv = {"tarvel"};
    spawn.argv.insert(spawn.argv.end(), c.arguments.begin(), c.arguments.end());
    const Outcome apart = run(spawn);
    EXPECT_EQ(apart.err, c.diagnostic) << c.name;
    EXPECT_EQ(apart.out, k_verdict) << c.name;
    EXPECT_EQ(apart.ending, Ending::exited(1)) << c.name;

    // The same spawn is used again with one change, so the two runs differ in nothing but where
    // standard error goes. All the text then arrives in `together.out`.
    spawn.err = Slot::same_as_stdout();
    const Outcome together = run(spawn);
    EXPECT_EQ(together.out, c.diagnostic + std::string(k_verdict)) << c.name;
    EXPECT_EQ(together.ending, Ending::exited(1)) << c.name;
  }
}

// Checks which name the usage text shows when the first element of the vector is not plain
// `tarvel`. The binary is the same throughout; just `argv[0]` varies.
TEST(ProcessInvocationName, RequestedHelpAndDiagnosticsShowTheFilteredFileName) {
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    std::string out;
    std::string err;
    int code;
  };
  const std::string verdict(k_verdict);
  // The invoked name shows when help is asked for or a diagnostic is printed, but not when there
  // are no arguments: `tv --help` gives the help for `tv`, a bare `tv` the standard one.
  // Directories and a trailing separator are cut off, so `./build/tool/` becomes `tool`. A name
  // that is missing or not valid UTF-8 falls back to the standard text, whereas one that filtering
  // empties stays empty.
  const Case cases[] = {
      {"installed path, no arguments", {"/usr/local/bin/tarvel"}, k_help, "", 0},
      {"installed path, --help", {"/usr/local/bin/tarvel", "--help"}, k_help, "", 0},
      {"link tv, --help", {"tv", "--help"}, help_for("tv"), "", 0},
      {"link tv, -h", {"tv", "-h"}, help_for("tv"), "", 0},
      {"link tv, no arguments", {"tv"}, k_help, "", 0},
      {"link tv, -V", {"tv", "-V"}, std::string(k_version), "", 0},
      {"link tv, --hepl", {"tv", "--hepl"}, verdict, with_usage_name(k_hepl_diagnostic, "tv"), 1},
      {"link tv, --help=1",
       {"tv", "--help=1"},
       verdict,
       with_usage_name(k_help_value_diagnostic, "tv"),
       1},
      {"deep path, bare word",
       {"/opt/x/my-tool", "foo"},
       verdict,
       unexpected_argument_diagnostic("foo", "my-tool"),
       1},
      {"trailing separator", {"./build/tool/", "-h"}, help_for("tool"), "", 0},
      {"root has no file name", {"/", "--help"}, k_help, "", 0},
      {"name ending in a space, --help", {"tarvel ", "--help"}, help_for("tarvel "), "", 0},
      {"name ending in a space, no arguments", {"tarvel "}, k_help, "", 0},
      {"name ending in a space, -x",
       {"tarvel ", "-x"},
       verdict,
       unexpected_argument_diagnostic("-x", "tarvel "),
       1},
      {"name ending in a space, --hepl",
       {"tarvel ", "--hepl"},
       verdict,
       with_usage_name(k_hepl_diagnostic, "tarvel "),
       1},
      {"colour codes in the name, --help",
       {"./bin/\x1b[31mtv\x1b[0m", "--help"},
       help_for("tv"),
       "",
       0},
      {"title string in the name, --help", {"\x1b]0;title\x07tv", "--help"}, help_for("tv"), "", 0},
      {"colour codes in the name, --bogus",
       {"\x1b[31mtv\x1b[0m", "--bogus"},
       verdict,
       unexpected_argument_diagnostic("--bogus", "tv"),
       1},
      {"nothing left of the name", {"\x1b[1m", "--help"}, help_for(""), "", 0},
      {"name not valid UTF-8, --help", {"tv\xff", "--help"}, k_help, "", 0},
      {"name not valid UTF-8, --bogus",
       {"tv\xff", "--bogus"},
       verdict,
       std::string(k_bogus_diagnostic),
       1},
      {"no argument vector at all", {}, k_help, "", 0},
  };
  for (const Case& c : cases) {
    Spawn spawn;
    spawn.argv = c.argv;
    const Outcome outcome = run(spawn);
    EXPECT_EQ(outcome.out, c.out) << c.name;
    EXPECT_EQ(outcome.err, c.err) << c.name;
    EXPECT_EQ(outcome.ending, Ending::exited(c.code)) << c.name;
  }
}

// Variables that make many programs colour, bold or wrap their output.
const std::vector<std::string> k_styling_environment = {
    "TERM=xterm-256color", "COLORTERM=truecolor", "CLICOLOR=1", "CLICOLOR_FORCE=1",
    "FORCE_COLOR=1",       "COLUMNS=20",          "LINES=5",    "LANG=C.UTF-8",
    "LC_ALL=C.UTF-8",
};

// A case shared by the two tests below. Both join standard error to standard output, so one
// expected string covers both streams.
struct PlainCase {
  const char* name;
  std::vector<std::string> argv;
  std::string out;  // stdout then stderr, as one stream receives them
  int code;
};

std::vector<PlainCase> plain_cases() {
  return {
      {"no arguments", {"tarvel"}, k_help, 0},
      {"--help", {"tarvel", "--help"}, k_help, 0},
      {"-V", {"tarvel", "-V"}, std::string(k_version), 0},
      {"--hepl", {"tarvel", "--hepl"}, k_hepl_diagnostic + std::string(k_verdict), 1},
  };
}

// The expected texts are the same as without these variables, so a colour code or a line wrapped
// at 20 columns would show as a difference.
TEST(ProcessPlainText, StylingEnvironmentChangesNoByte) {
  for (const PlainCase& c : plain_cases()) {
    Spawn spawn;
    spawn.argv = c.argv;
    spawn.environment = k_styling_environment;
    spawn.err = Slot::same_as_stdout();
    const Outcome outcome = run(spawn);
    EXPECT_EQ(outcome.out, c.out) << c.name;
    EXPECT_EQ(outcome.ending, Ending::exited(c.code)) << c.name;
  }
}

// A narrow terminal in raw mode, so the bytes arrive as written, without newline translation.
std::optional<Terminal> open_narrow_terminal() {
  std::optional<Terminal> terminal = open_terminal(/*raw=*/true);
  if (!terminal) return std::nullopt;
  winsize size{};
  size.ws_row = 5;
  size.ws_col = 20;
  // The size matches COLUMNS and LINES in the styling environment, so a program that wraps by
  // either source would be caught. It is set before a child exists, so the child sees it from its
  // start.
  if (::ioctl(terminal->device.get(), TIOCSWINSZ, &size) != 0) return std::nullopt;
  return terminal;
}

// Once every holder of the device is gone, the controller yields what is left, then EIO.
std::string read_terminal(const Fd& controller) {
  std::string bytes;
  char buffer[4096];
  for (;;) {
    // A read may return part of the text, so the loop appends until the end shows itself as 0 or
    // EIO. An interrupted read is tried again; another error fails the test but still returns the
    // bytes so far.
    const ssize_t count = ::read(controller.get(), buffer, sizeof buffer);
    if (count > 0) {
      bytes.append(buffer, static_cast<std::size_t>(count));
    } else if (count == 0 || errno == EIO) {
      return bytes;
    } else if (errno != EINTR) {
      ADD_FAILURE() << "reading the terminal: " << std::strerror(errno);
      return bytes;
    }
  }
}

TEST(ProcessPlainText, TerminalReceivesNoControlSequence) {
  for (const PlainCase& c : plain_cases()) {
    std::optional<Terminal> terminal = open_narrow_terminal();
    // Skipping leaves the whole test, not just this case.
    if (!terminal) GTEST_SKIP() << "no pseudo-terminal available: " << std::strerror(errno);
    Spawn spawn;
    spawn.argv = c.argv;
    spawn.environment = k_styling_environment;
    spawn.out = Slot::from(terminal->device);
    spawn.err = Slot::same_as_stdout();
    Child child(spawn);
    // The child has its own copy by now, since the constructor returns after the program has
    // started. The test must drop this one: while it stayed open, the controller would never
    // report the end and `read_terminal` would block.
    terminal->device.reset();
    // No stream is captured here, so this just waits for the child and reaps it. The text waits in
    // the terminal meanwhile, which means it has to fit in the terminal's buffer: a child blocked
    // on a full one would never end.
    const Outcome outcome = child.finish();
    EXPECT_EQ(read_terminal(terminal->controller), c.out) << c.name;
    EXPECT_EQ(outcome.ending, Ending::exited(c.code)) << c.name;
  }
}

}  // namespace
}  // namespace tarvel::process_test
