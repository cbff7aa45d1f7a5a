// `lines` of tarvel_example_commands, seen from outside: files and standard input in any
// order, byte for byte as the system's own concatenation prints them, numbered as its
// numbering does; a thousand files with few descriptors; FIFOs whose writer comes later;
// paths that need escaping; and what is printed before a file that fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "child.h"
#include "commands/scratch_files.h"
#include "support/expected_texts.h"

namespace tarvel::process_test {
namespace {

using namespace ::tarvel::testing;

const std::string k_cat = system_tool("cat");

std::string joined(const std::vector<std::string>& arguments) {
  std::string all;
  for (const std::string& argument : arguments) all += " " + escaped(argument);
  return all;
}

// The same command line for this program and for the system's tool: the name, "-n" when
// numbered, the files.
std::vector<std::string> command_line(const std::string& name, bool numbered,
                                      const std::vector<std::string>& files) {
  std::vector<std::string> arguments = {name};
  if (numbered) arguments.emplace_back("-n");
  arguments.insert(arguments.end(), files.begin(), files.end());
  return arguments;
}

// Standard input made afresh for each run: a pipe holding the bytes and at its end, or a
// regular file.
struct LinesInput {
  bool pipe;
  std::string bytes;
};

Outcome run_with_input(Spawn spawn, const LinesInput& input, TemporaryFile& file) {
  Pipe pipe = make_pipe();
  if (input.pipe) {
    ScratchDirectory::write_file("/dev/fd/" + std::to_string(pipe.write.get()), input.bytes);
    pipe.write.reset();
    spawn.in = Slot::from(pipe.read);
  } else {
    ScratchDirectory::write_file(file.path(), input.bytes);
    spawn.in = Slot::file(file.path());
  }
  return run(spawn);
}

// Every order of files and standard input ("-", none, or its path), each compared with the
// system's concatenation of the same arguments over the same input, plain and numbered.
TEST(ProcessLines, FilesAndStandardInputInEveryOrderPrintAsTheSystemsConcatenationDoes) {
  if (k_cat.empty()) GTEST_SKIP() << "no cat on this system";
  ScratchDirectory directory;
  const std::string f1 = directory.file("f1", "one\ntwo\n");
  const std::string f2 = directory.file("f2", "three\n");
  const std::string open_ended = directory.file("open-ended", "no line feed");
  const std::string empty = directory.file("empty", "");
  const std::vector<std::vector<std::string>> orders = {
      {},
      {"-"},
      {"-", f1},
      {f1, "-"},
      {f1, "-", f2},
      {f1, f2},
      {"-", "-"},
      {f1, f1},
      {"/dev/stdin", f1},
      {f1, "/dev/stdin"},
      {open_ended, f1, open_ended},
      {empty, f2, empty},
      {open_ended},
  };
  const LinesInput inputs[] = {{true, "from a pipe\nand on"}, {false, "from a file\n"}};
  TemporaryFile input_file;
  for (const LinesInput& input : inputs) {
    for (const std::vector<std::string>& files : orders) {
      for (const bool numbered : {false, true}) {
        const std::vector<std::string> arguments = command_line("lines", numbered, files);
        const std::vector<std::string> reference = command_line("cat", numbered, files);
        const std::string where = (input.pipe ? "a pipe:" : "a file:") + joined(arguments);
        const Outcome theirs = run_with_input(tool(k_cat, reference), input, input_file);
        ASSERT_EQ(theirs.ending, Ending::exited(0)) << where;
        const Outcome ours = run_with_input(example(arguments), input, input_file);
        EXPECT_EQ(ours.out, theirs.out) << where;
        EXPECT_EQ(ours.err, "") << where;
        EXPECT_EQ(ours.ending, Ending::exited(0)) << where;
      }
    }
  }
}

// Each file is closed before the next is opened, so the descriptors in use stay few however
// many files there are.
TEST(ProcessLines, AThousandFilesNeedFewDescriptors) {
  if (k_cat.empty()) GTEST_SKIP() << "no cat on this system";
  ScratchDirectory directory;
  std::vector<std::string> files;
  for (int index = 0; index < 1000; ++index) {
    // Every seventh ends mid-line, so numbering goes on into the next file.
    const std::string text = "file " + std::to_string(index) + (index % 7 == 0 ? "" : "\n");
    files.push_back(directory.file("f" + std::to_string(index), text));
  }
  const std::string ours_path = directory.path_of("ours");
  const std::string theirs_path = directory.path_of("theirs");
  for (const bool numbered : {false, true}) {
    const std::vector<std::string> arguments = command_line("lines", numbered, files);
    const std::vector<std::string> reference = command_line("cat", numbered, files);
    Spawn spawn = example(arguments);
    spawn.open_file_limit = 64;
    ASSERT_EQ(run_into(spawn, ours_path), Ending::exited(0)) << "numbered " << numbered;
    ASSERT_EQ(run_into(tool(k_cat, reference), theirs_path), Ending::exited(0));
    EXPECT_EQ(first_difference(ours_path, theirs_path), "") << "numbered " << numbered;
  }
}

// The FIFO has no writer when the command opens it: it waits in the loop, then reads what
// the writer sends, piece by piece, to the writer's end.
TEST(ProcessLines, AFifoWhoseWriterComesLaterIsReadToItsWritersEnd) {
  if (const auto hidden = why_child_states_are_hidden()) GTEST_SKIP() << *hidden;
  ScratchDirectory directory;
  const std::string fifo = directory.fifo("fifo");
  const std::string after = directory.file("after", "after\n");
  Child child(example({"lines", "-n", fifo, after}));
  ASSERT_TRUE(wait_until_blocked_in_reactor_wait(child)) << "waiting for a writer";
  Fd writer(::open(fifo.c_str(), O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(writer.valid());
  ASSERT_EQ(::write(writer.get(), "first\nsec", 9), 9);
  ASSERT_TRUE(wait_until_blocked_in_reactor_wait(child)) << "waiting for the rest";
  ASSERT_EQ(::write(writer.get(), "ond\n", 4), 4);
  ASSERT_TRUE(wait_until_blocked_in_reactor_wait(child)) << "the writer is still there";
  writer.reset();  // its end: the FIFO's end
  const Outcome outcome = child.finish();
  EXPECT_EQ(outcome.out, "     1\tfirst\n     2\tsecond\n     3\tafter\n");
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.ending, Ending::exited(0));
}

TEST(ProcessLines, ATerminationSignalEndsTheWaitForAFifosWriter) {
  if (const auto hidden = why_child_states_are_hidden()) GTEST_SKIP() << *hidden;
  ScratchDirectory directory;
  const std::string fifo = directory.fifo("fifo");
  const std::string before = directory.file("before", "before\n");
  Child child(example({"lines", before, fifo}));
  ASSERT_TRUE(wait_until_blocked_in_reactor_wait(child));
  ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
  const Outcome outcome = child.finish();
  EXPECT_EQ(outcome.out, "before\n" + std::string(k_failure_line))
      << "what was printed before the wait, then the report";
  EXPECT_EQ(outcome.err, "tarvel: terminated by SIGTERM\n");
  EXPECT_EQ(outcome.ending, Ending::exited(3));
}

// The first file that cannot be opened or read ends the run: everything before it has been
// printed, then the report names it; the files after it are not printed.
TEST(ProcessLines, AFileThatFailsEndsTheRunAfterWhatCameBefore) {
  ScratchDirectory directory;
  const std::string f1 = directory.file("f1", "one\ntwo\n");
  const std::string open_ended = directory.file("open-ended", "no line feed");
  const std::string folder = directory.directory("folder");
  const std::string missing = directory.path_of("missing");
  const std::string failure_line(k_failure_line);
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string out;
    std::string err;
  };
  std::vector<Case> cases = {
      {"a missing file after one that ends a line",
       {"lines", f1, missing, f1},
       "one\ntwo\n" + failure_line,
       "tarvel: could not open '" + missing + "': " + c_library_error_text(ENOENT) + "\n"},
      {"numbered",
       {"lines", "-n", f1, missing},
       "     1\tone\n     2\ttwo\n" + failure_line,
       "tarvel: could not open '" + missing + "': " + c_library_error_text(ENOENT) + "\n"},
      {"after data that ends mid-line the report starts a line of its own",
       {"lines", open_ended, missing},
       "no line feed\n" + failure_line,
       "tarvel: could not open '" + missing + "': " + c_library_error_text(ENOENT) + "\n"},
      {"a directory opens but cannot be read",
       {"lines", f1, folder},
       "one\ntwo\n" + failure_line,
       "tarvel: could not read '" + folder + "': " + c_library_error_text(EISDIR) + "\n"},
      {"numbered, a directory",
       {"lines", "-n", folder},
       failure_line,
       "tarvel: could not read '" + folder + "': " + c_library_error_text(EISDIR) + "\n"},
  };
  if (::geteuid() != 0) {
    const std::string locked = directory.file("locked", "secret\n");
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    cases.push_back(
        {"a file it may not read",
         {"lines", f1, locked},
         "one\ntwo\n" + failure_line,
         "tarvel: could not open '" + locked + "': " + c_library_error_text(EACCES) + "\n"});
  }
  for (const Case& c : cases) {
    const Outcome outcome = run(example(c.arguments));
    EXPECT_EQ(outcome.out, c.out) << c.name;
    EXPECT_EQ(outcome.err, c.err) << c.name;
    EXPECT_EQ(outcome.ending, Ending::exited(3)) << c.name;
  }
}

// A path in the command's error is named exactly, its controls made visible; the frame's
// own diagnostic of what was typed keeps its controls removed.
TEST(ProcessLines, APathWithControlsIsNamedEscapedAndTheFramesDiagnosticStripsThem) {
  ScratchDirectory directory;
  const std::string title = "\x1b]0;x\a";
  const std::string there = directory.file(title + "name\n", "held\n");
  const Outcome printed = run(example({"lines", there}));
  EXPECT_EQ(printed.out, "held\n") << "a path with controls opens as any other";
  EXPECT_EQ(printed.ending, Ending::exited(0));

  const std::string missing = directory.path_of(title + "DIR");
  const Outcome failed = run(example({"lines", missing}));
  const std::string shown =
      missing.substr(0, missing.size() - title.size() - 3) + "\\x1b]0;x\\x07DIR";
  EXPECT_EQ(failed.out, k_failure_line);
  EXPECT_EQ(failed.err,
            "tarvel: could not open '" + shown + "': " + c_library_error_text(ENOENT) + "\n");
  EXPECT_EQ(failed.ending, Ending::exited(3));

  const Outcome rejected = run(example({"lines", "--" + title + "bogus"}));
  EXPECT_NE(rejected.err.find("'--bogus'"), std::string::npos) << escaped(rejected.err);
  EXPECT_EQ(rejected.err.find('\x1b'), std::string::npos) << escaped(rejected.err);
  EXPECT_EQ(rejected.err.find("\\x1b"), std::string::npos) << escaped(rejected.err);
  EXPECT_EQ(rejected.ending, Ending::exited(1));
}

// A line of ten megabytes is one line, however many reads it takes.
TEST(ProcessLines, ATenMegabyteLineIsOneLine) {
  if (k_cat.empty()) GTEST_SKIP() << "no cat on this system";
  ScratchDirectory directory;
  const std::string line = random_bytes_of(std::size_t{10} << 20);
  std::string without_line_feeds = line;
  for (char& byte : without_line_feeds) {
    if (byte == '\n') byte = ' ';
  }
  const std::string input = directory.file("long", "short\n" + without_line_feeds + "\nend");
  const std::string ours = directory.path_of("ours");
  const std::string theirs = directory.path_of("theirs");
  ASSERT_EQ(run_into(example({"lines", "-n", input}), ours), Ending::exited(0));
  ASSERT_EQ(run_into(tool(k_cat, {"cat", "-n", input}), theirs), Ending::exited(0));
  EXPECT_EQ(first_difference(ours, theirs), "");
}

// A hundred megabytes of text and of random bytes, numbered exactly as the system numbers
// them.
TEST(ProcessLines, NumberedLinesOfAHundredMegabytesMatchTheSystemsNumbering) {
  if (k_cat.empty()) GTEST_SKIP() << "no cat on this system";
  ScratchDirectory directory;
  const std::size_t size = std::size_t{100} << 20;
  const std::string inputs[] = {directory.file("text", text_of(size)),
                                directory.file("random", random_bytes_of(size))};
  const std::string ours = directory.path_of("ours");
  const std::string theirs = directory.path_of("theirs");
  for (const std::string& input : inputs) {
    ASSERT_EQ(run_into(example({"lines", "-n", input}), ours), Ending::exited(0)) << input;
    ASSERT_EQ(run_into(tool(k_cat, {"cat", "-n", input}), theirs), Ending::exited(0)) << input;
    EXPECT_EQ(first_difference(ours, theirs), "") << input;
  }
}

// How many bytes the child's reads have taken (/proc/PID/io), or -1 when it cannot be read.
long long bytes_read_by(pid_t pid) {
  std::string io;
  try {
    io = read_file("/proc/" + std::to_string(pid) + "/io");
  } catch (const std::runtime_error&) {
    return -1;
  }
  const std::size_t at = io.find("rchar: ");
  return at == std::string::npos ? -1 : std::atoll(io.c_str() + at + 7);
}

// A line far longer than any read, and a copy of a large file, never keep the loop from its
// turn: SIGTERM at a point drawn at random ends each with the report, never with a success
// (bench/lines.sh times the same over larger inputs).
TEST(ProcessLines, ATerminationSignalEndsALongLineOrALongCopyWithTheReport) {
  if (const auto hidden = why_child_states_are_hidden()) GTEST_SKIP() << *hidden;
  ScratchDirectory directory;
  constexpr std::size_t k_size = std::size_t{48} << 20;
  const std::string one_line = directory.file("one-line", std::string(k_size, 'x'));
  const std::vector<std::vector<std::string>> commands = {
      {"grep", "QQQ", one_line}, {"lines", "-n", one_line}, {"copy"}};
  Deterministic random(0x7369676e616cULL);
  for (const std::vector<std::string>& arguments : commands) {
    // A run that finished its input before the signal's point says nothing about the signal,
    // so it is run again; every run the signal reached must end with the report.
    int signalled = 0;
    for (int run = 0; signalled < 4 && run < 40; ++run) {
      const std::string where = joined(arguments) + ", run " + std::to_string(run);
      Spawn spawn = example(arguments);
      if (arguments[0] == "copy") spawn.in = Slot::file(one_line);
      spawn.out = Slot::file("/dev/null");
      Child child(spawn);
      // Past the first few megabytes, so the loop has had a turn and the handlers are in.
      const auto point = static_cast<long long>(std::size_t{4} << 20) +
                         static_cast<long long>(random.below(k_size / 2));
      while (bytes_read_by(child.pid()) < point && !child.has_ended()) ::sched_yield();
      if (child.has_ended()) {
        (void)child.finish();
        continue;
      }
      ++signalled;
      ASSERT_EQ(::kill(child.pid(), SIGTERM), 0) << where;
      const Outcome outcome = child.finish();
      EXPECT_EQ(outcome.err, "tarvel: terminated by SIGTERM\n") << where;
      EXPECT_EQ(outcome.ending, Ending::exited(3)) << where;
    }
    EXPECT_EQ(signalled, 4) << joined(arguments) << ": too few runs were still reading";
  }
}

}  // namespace
}  // namespace tarvel::process_test
