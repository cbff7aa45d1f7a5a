// Commands that read, write and wait through the loop, seen from outside: `copy`, `count`
// and `nap` of `tarvel_example_commands`. A termination signal cuts each of them short
// wherever it is (waiting for input, for room in its output, for time, or busy on an input
// that is always ready), the parent's descriptors keep their flags, and copy's output is
// its input, byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "child.h"
#include "support/expected_texts.h"

namespace tarvel::process_test {
namespace {

using namespace ::tarvel::testing;

const std::vector<int> k_watched = {SIGINT, SIGTERM, SIGHUP};

int status_flags(const Fd& descriptor) { return ::fcntl(descriptor.get(), F_GETFL); }

void put(const TemporaryFile& file, const std::string& bytes) {
  write_all(file.descriptor().get(), bytes);
}

// How count's input is set up, and how the test knows the signal will meet the handlers.
enum class Input { EmptyPipe, PipeHoldingBytes, ZeroDevice, SparseFile };

TEST(ProcessCommandIo, ATerminationSignalCutsCountShortOnEveryKindOfInput) {
  TemporaryFile sparse;
  ASSERT_EQ(::ftruncate(sparse.descriptor().get(), off_t{64} << 30), 0);
  const Fd zero(::open("/dev/zero", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(zero.valid());
  struct Case {
    const char* name;
    Input input;
  };
  const Case cases[] = {{"an empty pipe", Input::EmptyPipe},
                        {"a pipe holding bytes", Input::PipeHoldingBytes},
                        {"the zero device", Input::ZeroDevice},
                        {"a large sparse file", Input::SparseFile}};
  for (const Case& c : cases) {
    for (const TerminationSignal& signal : k_termination_signals) {
      const std::string where = std::string(c.name) + ", " + signal.name;
      Pipe pipe = make_pipe();
      Spawn spawn = example({"count"});
      const Fd* input = &pipe.read;
      if (c.input == Input::ZeroDevice) input = &zero;
      if (c.input == Input::SparseFile) input = &sparse.descriptor();
      spawn.in = Slot::from(*input);
      if (c.input == Input::PipeHoldingBytes) write_all(pipe.write.get(), "some bytes");
      const int flags_before = status_flags(*input);
      Child child(spawn);
      const bool on_pipe = c.input == Input::EmptyPipe || c.input == Input::PipeHoldingBytes;
      // On a pipe it comes to wait in the loop; on the others it never waits, so the
      // handlers' presence is what shows it is under way.
      ASSERT_TRUE(on_pipe ? wait_until_blocked_in_reactor_wait(child)
                          : wait_until_catching(child, k_watched))
          << where;
      EXPECT_EQ(status_flags(*input), flags_before) << where << ": while it runs";
      ASSERT_EQ(::kill(child.pid(), signal.number), 0) << where;
      const Outcome outcome = child.finish();
      EXPECT_EQ(outcome.out, k_failure_line) << where;
      EXPECT_EQ(outcome.err, terminated_by(signal.name)) << where;
      EXPECT_EQ(outcome.ending, Ending::exited(3)) << where;
      EXPECT_EQ(status_flags(*input), flags_before) << where << ": after it";
    }
  }
}

// The output pipe fills and nobody reads it: copy waits in the loop for room, the signal
// ends it there, and the report waits for nobody: its line on the full pipe is dropped, its
// detail reaches standard error, and the process is gone before anyone reads.
TEST(ProcessCommandIo, ATerminationSignalCutsCopyShortWhileItsOutputIsFull) {
  for (const TerminationSignal& signal : k_termination_signals) {
    Pipe output = make_pipe();
    Spawn spawn = example({"copy"});
    spawn.in = Slot::file("/dev/zero");
    spawn.out = Slot::from(output.write);
    const int flags_before = status_flags(output.write);
    Child child(spawn);
    ASSERT_TRUE(wait_until_blocked_in_reactor_wait(child)) << signal.name;
    EXPECT_EQ(status_flags(output.write), flags_before) << signal.name << ": while it waits";
    ASSERT_EQ(::kill(child.pid(), signal.number), 0) << signal.name;
    ASSERT_TRUE(wait_until_ended(child)) << signal.name << ": it waited for a reader";
    const int flags_after = status_flags(output.write);
    output.write.reset();
    const std::string drained = read_to_end(output.read);
    const Outcome outcome = child.finish();
    EXPECT_GT(drained.size(), 0u) << signal.name;
    EXPECT_EQ(drained.find_first_not_of('\0'), std::string::npos)
        << signal.name << ": the data, and no line after it: the pipe had no room for one";
    EXPECT_EQ(outcome.err, terminated_by(signal.name)) << signal.name;
    EXPECT_EQ(outcome.ending, Ending::exited(3)) << signal.name;
    EXPECT_EQ(flags_after, flags_before) << signal.name;
  }
}

TEST(ProcessCommandIo, ATerminationSignalCutsALongNapShort) {
  for (const TerminationSignal& signal : k_termination_signals) {
    Child child(example({"nap", "--long"}));
    ASSERT_TRUE(wait_until_blocked_in_reactor_wait(child)) << signal.name;
    ASSERT_EQ(::kill(child.pid(), signal.number), 0) << signal.name;
    const Outcome outcome = child.finish();
    EXPECT_EQ(outcome.out, k_failure_line) << signal.name;
    EXPECT_EQ(outcome.err, terminated_by(signal.name)) << signal.name;
    EXPECT_EQ(outcome.ending, Ending::exited(3)) << signal.name;
  }
}

// A tie: nap is stopped until past its deadline, then gets SIGTERM and the SIGCONT that
// continues it, so the loop wakes with the timer due and the signal delivered at once. The
// race's draw decides, as for any two contenders ready together: over a number of runs both
// endings occur, and nothing else does.
TEST(ProcessCommandIo, ATimerAndASignalDueTogetherAreDrawnFor) {
  int rested = 0;
  int terminated = 0;
  for (int run = 0; run < 200 && (rested == 0 || terminated == 0); ++run) {
    Child child(example({"nap"}));
    ASSERT_TRUE(wait_until_catching(child, k_watched)) << "run " << run;
    ASSERT_TRUE(wait_until_blocked_in_reactor_wait(child)) << "run " << run;
    ASSERT_EQ(::kill(child.pid(), SIGSTOP), 0);
    ASSERT_TRUE(wait_until_stopped(child.pid())) << "run " << run;
    // Time, not a state, is what must pass here: the nap's tenth of a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
    ASSERT_EQ(::kill(child.pid(), SIGCONT), 0);
    const Outcome outcome = child.finish();
    if (outcome.ending == Ending::exited(0)) {
      EXPECT_EQ(outcome.out, "Rested.\n") << "run " << run;
      EXPECT_EQ(outcome.err, "") << "run " << run;
      ++rested;
    } else {
      EXPECT_EQ(outcome.ending, Ending::exited(3)) << "run " << run;
      EXPECT_EQ(outcome.out, k_failure_line) << "run " << run;
      EXPECT_EQ(outcome.err, terminated_by("SIGTERM")) << "run " << run;
      ++terminated;
    }
  }
  EXPECT_GT(rested, 0) << "the timer never won the draw";
  EXPECT_GT(terminated, 0) << "the signal never won the draw";
}

// A parent that blocks the three signals (a thread that forks with them blocked) passes
// its mask on; the watcher unblocks them, so the signal still cancels the run.
TEST(ProcessCommandIo, AnInheritedBlockedMaskDoesNotKeepTheSignalOut) {
  for (const TerminationSignal& signal : k_termination_signals) {
    Pipe input = make_pipe();
    Spawn spawn = example({"count"});
    spawn.in = Slot::from(input.read);
    spawn.blocked_signals = k_watched;
    Child child(spawn);
    ASSERT_TRUE(wait_until_blocked_in_reactor_wait(child)) << signal.name;
    ASSERT_EQ(::kill(child.pid(), signal.number), 0) << signal.name;
    // The input stays open: only the signal can end the run. A signal still blocked would
    // leave it waiting, and the end of the input would then turn it into a success.
    EXPECT_TRUE(wait_until_ended(child)) << signal.name;
    input.write.reset();
    const Outcome outcome = child.finish();
    EXPECT_EQ(outcome.out, k_failure_line) << signal.name;
    EXPECT_EQ(outcome.err, terminated_by(signal.name)) << signal.name;
    EXPECT_EQ(outcome.ending, Ending::exited(3)) << signal.name;
  }
}

// What copy and count make of inputs that end, from each kind of source.
TEST(ProcessCommandIo, CopyIsByteExactAndCountCountsEveryByte) {
  const std::string large = patterned_bytes(std::size_t{8} << 20);
  const std::string unterminated = "no newline at the end";
  struct Case {
    const char* name;
    std::string input;
    bool through_pipe;
  };
  const Case cases[] = {
      {"a large file", large, false},
      {"a large input through a pipe", large, true},
      {"a file without a final newline", unterminated, false},
      {"a pipe without a final newline", unterminated, true},
      {"an empty file", "", false},
  };
  for (const Case& c : cases) {
    for (const char* command : {"copy", "count"}) {
      const std::string where = std::string(c.name) + ", " + command;
      std::optional<TemporaryFile> file;
      Pipe pipe;
      Spawn spawn = example({command});
      if (c.through_pipe) {
        pipe = make_pipe();
        spawn.in = Slot::from(pipe.read);
      } else {
        file.emplace();
        put(*file, c.input);
        spawn.in = Slot::file(file->path());
      }
      const int flags_before = c.through_pipe ? status_flags(pipe.read) : 0;
      Child child(spawn);
      std::thread writer;
      if (c.through_pipe) {
        writer = std::thread([&] {
          write_all(pipe.write.get(), c.input);
          pipe.write.reset();
        });
      }
      const Outcome outcome = child.finish();
      if (writer.joinable()) writer.join();
      const std::string expected =
          command == std::string("copy")
              ? c.input
              : "Standard input held " + std::to_string(c.input.size()) + " bytes.\n";
      EXPECT_EQ(outcome.out.size(), expected.size()) << where;
      EXPECT_TRUE(outcome.out == expected) << where;
      EXPECT_EQ(outcome.err, "") << where;
      EXPECT_EQ(outcome.ending, Ending::exited(0)) << where;
      if (c.through_pipe) {
        EXPECT_EQ(status_flags(pipe.read), flags_before) << where;
      }
    }
  }
}

// Into a regular file: from a pipe the kernel moves the bytes itself, from another file they
// go through copy's buffer; the output is the input either way, and the frame adds nothing.
TEST(ProcessCommandIo, CopyIntoARegularFileIsByteExact) {
  const std::string large = patterned_bytes(std::size_t{8} << 20);
  for (const bool through_pipe : {true, false}) {
    const char* where = through_pipe ? "from a pipe" : "from a file";
    TemporaryFile output;
    std::optional<TemporaryFile> input;
    Pipe pipe;
    Spawn spawn = example({"copy"});
    spawn.out = Slot::file(output.path());
    if (through_pipe) {
      pipe = make_pipe();
      spawn.in = Slot::from(pipe.read);
    } else {
      input.emplace();
      put(*input, large);
      spawn.in = Slot::file(input->path());
    }
    Child child(spawn);
    std::thread writer;
    if (through_pipe) {
      writer = std::thread([&] {
        write_all(pipe.write.get(), large);
        pipe.write.reset();
      });
    }
    const Outcome outcome = child.finish();
    if (writer.joinable()) writer.join();
    const std::string copied = output.contents();
    EXPECT_EQ(copied.size(), large.size()) << where;
    EXPECT_TRUE(copied == large) << where;
    EXPECT_EQ(outcome.err, "") << where;
    EXPECT_EQ(outcome.ending, Ending::exited(0)) << where;
  }
}

#ifdef O_PATH
// A path handle on a regular file, fed from a pipe: a pair the kernel would splice, but it
// answers EBADF, so the bytes go through the buffer, where EBADF on standard output counts
// as written, as for the frame's texts. The input is read to its end and nothing lands.
TEST(ProcessCommandIo, CopyFromAPipeIntoAPathHandleSwallowsItsInput) {
  const TemporaryFile target;
  const Fd handle(::open(target.path().c_str(), O_PATH | O_CLOEXEC));
  ASSERT_TRUE(handle.valid());
  Pipe pipe = make_pipe();
  write_all(pipe.write.get(), "some data\n");
  pipe.write.reset();
  Spawn spawn = example({"copy"});
  spawn.in = Slot::from(pipe.read);
  spawn.out = Slot::from(handle);
  const Outcome outcome = run(spawn);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.ending, Ending::exited(0));
  EXPECT_EQ(target.contents(), "");
}
#endif

// A terminal in its usual canonical mode: a line, then ^D on an empty line ends the input.
TEST(ProcessCommandIo, CopyFromATerminal) {
  const Fd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_TRUE(master.valid());
  ASSERT_EQ(::grantpt(master.get()), 0);
  ASSERT_EQ(::unlockpt(master.get()), 0);
  const char* name = ::ptsname(master.get());
  ASSERT_NE(name, nullptr);
  const Fd terminal(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_TRUE(terminal.valid());
  const int flags_before = status_flags(terminal);

  Spawn spawn = example({"copy"});
  spawn.in = Slot::from(terminal);
  Child child(spawn);
  ASSERT_TRUE(wait_until_blocked_in_reactor_wait(child));
  EXPECT_EQ(status_flags(terminal), flags_before) << "while it waits";
  write_all(master.get(), "a line\n\x04");
  const Outcome outcome = child.finish();
  EXPECT_EQ(outcome.out, "a line\n");
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.ending, Ending::exited(0));
  EXPECT_EQ(status_flags(terminal), flags_before);
}

// copy's output refused: it ends as the frame's texts end on the same output.
TEST(ProcessCommandIo, CopyIntoARefusingOutputEndsAsTheFrameDoes) {
  enum class Out { Closed, DeviceFull, ReaderGone, FullNonBlockingPipe, PathHandle };
  struct Case {
    const char* name;
    Out out;
    std::string err;
    int code;
  };
  const Case cases[] = {
      {"closed, so the null device", Out::Closed, "", 0},
      {"the full device", Out::DeviceFull, "tarvel: " + c_library_error_text(ENOSPC) + "\n", 3},
      {"a pipe without a reader", Out::ReaderGone, "tarvel: " + c_library_error_text(EPIPE) + "\n",
       3},
      {"a full non-blocking pipe", Out::FullNonBlockingPipe,
       "tarvel: " + c_library_error_text(EAGAIN) + "\n", 3},
      {"a path handle, which swallows output", Out::PathHandle, "", 0},
  };
  const TemporaryFile input;
  put(input, "some data\n");
  for (const Case& c : cases) {
    Spawn spawn = example({"copy"});
    spawn.in = Slot::file(input.path());
    RefusedOutput refused;
    const Fd path_handle = open_path_handle();
    switch (c.out) {
      case Out::Closed:
        spawn.out = Slot::closed();
        break;
      case Out::DeviceFull:
        refused = refuse_output(spawn, RefusingOutput::DeviceFull);
        break;
      case Out::ReaderGone:
        refused = refuse_output(spawn, RefusingOutput::ReaderGone);
        break;
      case Out::FullNonBlockingPipe:
        refused = refuse_output(spawn, RefusingOutput::FullNonBlockingPipe);
        break;
      case Out::PathHandle:
        spawn.out = Slot::from(path_handle);
        break;
    }
    Pipe& pipe = refused.pipe;
    const int flags_before = pipe.write.valid() ? status_flags(pipe.write) : 0;
    Child child(spawn);
    const Outcome outcome = child.finish();
    if (pipe.write.valid()) {
      EXPECT_EQ(status_flags(pipe.write), flags_before) << c.name << ": the parent's flags";
    }
    pipe.write.reset();
    EXPECT_EQ(outcome.err, c.err) << c.name;
    EXPECT_EQ(outcome.ending, Ending::exited(c.code)) << c.name;
    if (c.out == Out::FullNonBlockingPipe) {
      EXPECT_EQ(read_to_end(pipe.read), refused.filler) << c.name << ": nothing squeezed in";
    }
  }
}

TEST(ProcessCommandIo, NapRestsThenSaysSo) {
  const Outcome outcome = run(example({"nap"}));
  EXPECT_EQ(outcome.out, "Rested.\n");
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.ending, Ending::exited(0));
}

}  // namespace
}  // namespace tarvel::process_test
