/*
 * Checks how LineReader turns the bytes of a descriptor into lines, blocks of lines, pieces and
 * search matches, and how it waits, ends and fails. Inputs that never make a read wait are
 * unlinked temporary files, read by polling each call by hand and compared with lines split
 * independently. Pipes and a growing file cover the waiting: a test writes, turns the loop, then
 * polls again. Throughout, a poll without a value means the call waits, an empty view means the
 * end of the input, and a failed result carries the read's error.
 */
#include "command/line_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

#include "children/registry.h"
#include "platform/portable_calls.h"
#include "support/expected_texts.h"
#include "support/loop.h"

namespace tarvel {
namespace {

struct LineReaderFixture : ::testing::Test {
  testing::HandContext loop;
  ChildRegistry children;
  // `io` is built from `children`, and members are constructed in the order of their declaration,
  // so it has to stay below it.
  CommandIo io{standard_output(), standard_error(), children};

  // An unlinked regular file holding `bytes`, read from its start.
  static int file_holding(const std::string& bytes) {
    // mkstemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/tarvel-lines-XXXXXX";
    const int descriptor = ::mkstemp(name);
    if (descriptor < 0) throw std::runtime_error("mkstemp");
    ::unlink(name);
    // An empty input needs no write. A short write counts as a failure, so no test runs on part of
    // its bytes.
    if (!bytes.empty() &&
        ::write(descriptor, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      throw std::runtime_error("write");
    }
    (void)::lseek(descriptor, 0, SEEK_SET);
    // The write left the offset at the end, hence the seek back. The caller owns the descriptor,
    // and closing it frees the file, which has no name any more.
    return descriptor;
  }

  // Every view a form hands over to the end, for an input that never makes a read wait.
  template <class Next>
  std::vector<std::string> all_of(Next next) {
    std::vector<std::string> views;
    for (;;) {
      Poll<Result<std::string_view, IoError>> view = next().poll(loop.cx());
      if (!view) throw std::runtime_error("the reader waited");
      if (!view->ok()) throw std::runtime_error(view->error().text());
      // The empty view can only be the end: an empty line still comes as "\n".
      if (view->value().empty()) return views;
      // A string_view owns no bytes, so each one is copied before the next call to the reader.
      views.emplace_back(view->value());
    }
  }
  std::vector<std::string> all_lines(LineReader& reader) {
    return all_of([&] { return reader.next_line(); });
  }
};

// The lines of `input` as `next_line` must give them, split by hand.
std::vector<std::string> split_lines(const std::string& input) {
  std::vector<std::string> lines;
  // For "one\ntwo" the first pass finds the line feed at 3 and takes bytes 0 to 3; the second
  // finds none and takes bytes 4 to 6. An empty input gives no lines, and a final line feed gives
  // no empty line after it.
  for (std::size_t at = 0; at < input.size();) {
    const std::size_t feed = input.find('\n', at);
    const std::size_t past = feed == std::string::npos ? input.size() : feed + 1;
    lines.push_back(input.substr(at, past - at));
    at = past;
  }
  return lines;
}

std::string joined(const std::vector<std::string>& views) {
  std::string all;
  for (const std::string& view : views) all += view;
  return all;
}

TEST_F(LineReaderFixture, EachLineComesWithItsLineFeedAndTheLastMayHaveNone) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> lines;
  };
  const std::string longer_than_a_read(3 * LineReader::k_chunk + 5, 'x');
  // The input with a NUL byte states its length, 7, because a string built from the bare literal
  // would stop at the NUL. Its first five bytes, up to the line feed, are one line.
  const Case cases[] = {
      {"nothing", "", {}},
      {"one line", "one\n", {"one\n"}},
      {"no final line feed", "one\ntwo", {"one\n", "two"}},
      {"empty lines", "\n\n", {"\n", "\n"}},
      {"bytes as they are",
       std::string("a\0b\r\n\xff\n", 7),
       {std::string("a\0b\r\n", 5), "\xff\n"}},
      {"a line longer than any read",
       "a\n" + longer_than_a_read + "\nb",
       {"a\n", longer_than_a_read + "\n", "b"}},
      {"a long last line without its line feed", longer_than_a_read, {longer_than_a_read}},
  };
  for (const Case& c : cases) {
    const int descriptor = file_holding(c.input);
    LineReader reader(io, Descriptor{descriptor});
    EXPECT_EQ(all_lines(reader), c.lines) << c.name;
    Poll<Result<std::string_view, IoError>> again = reader.next_line().poll(loop.cx());
    // The outer value is absent while a call waits and the inner one may be an error, so both are
    // checked before the view is read.
    ASSERT_TRUE(again && again->ok()) << c.name;
    EXPECT_TRUE(again->value().empty()) << c.name << ": the end stays the end";
    io.close(Descriptor{descriptor});
  }
}

// The forms that hand over more than a line, and the search, over inputs whose lines and
// matches fall across reads: each agrees with the lines split by hand.
TEST_F(LineReaderFixture, EveryFormAgreesWithTheLinesOfItsInput) {
  const std::size_t chunk = LineReader::k_chunk;
  // After chunk - 3 bytes of filler, "nee" ends the first chunk and "dle" begins the second.
  const std::string pattern = "needle";
  // The pattern cut in two by the end of the first read, in a line of its own or not.
  const std::string across_a_read =
      std::string(chunk - 3, 'x') + pattern + "\nafter\n" + std::string(chunk, 'y') + "\n";
  const std::string long_line_found_early = "a\n" + pattern + std::string(3 * chunk, 'z') + "\nb\n";
  // One match closes a line of more than three chunks; the other stands in a last line without a
  // line feed.
  const std::string long_line_found_late = std::string(3 * chunk, 'z') + pattern + "\nb " + pattern;
  std::string many;
  for (int i = 0; i < 40000; ++i) {
    many += i % 97 == 0 ? "a " + pattern + " line\n" : "line " + std::to_string(i) + "\n";
  }
  const std::string inputs[] = {"",
                                "one\n",
                                "no final line feed",
                                pattern,
                                "\n\n" + pattern + "\n\n",
                                std::string("a\0b\r\n\xff", 6) + pattern,
                                across_a_read,
                                long_line_found_early,
                                long_line_found_late,
                                std::string(3 * chunk + 5, 'x'),
                                many};
  for (const std::string& input : inputs) {
    const std::string name = "an input of " + std::to_string(input.size()) + " bytes";
    const std::vector<std::string> lines = split_lines(input);
    std::vector<std::string> holding;
    for (const std::string& line : lines) {
      if (line.find(pattern) != std::string::npos) holding.push_back(line);
    }
    // One descriptor serves three readers in turn. Reading moves its offset, so it is set back to
    // 0 before the second and the third.
    const int descriptor = file_holding(input);
    {
      LineReader reader(io, Descriptor{descriptor});
      const std::vector<std::string> blocks = all_of([&] { return reader.next_lines(); });
      EXPECT_EQ(joined(blocks), input) << name;
      // The joined text alone would not show a line cut between blocks: "on" and "e\n" join to
      // "one\n", but split block by block they give two entries where one is expected.
      std::vector<std::string> block_lines;
      for (const std::string& block : blocks) {
        const std::vector<std::string> split = split_lines(block);
        block_lines.insert(block_lines.end(), split.begin(), split.end());
      }
      EXPECT_EQ(block_lines, lines) << name << ": every block holds whole lines";
    }
    (void)::lseek(descriptor, 0, SEEK_SET);
    {
      LineReader reader(io, Descriptor{descriptor});
      const std::vector<std::string> pieces = all_of([&] { return reader.next_pieces(); });
      EXPECT_EQ(joined(pieces), input) << name;
      for (const std::string& piece : pieces) {
        // With this bound, a line of three chunks has to come in at least two pieces.
        EXPECT_LE(piece.size(), 2 * LineReader::k_chunk) << name << ": a piece is not held whole";
      }
    }
    (void)::lseek(descriptor, 0, SEEK_SET);
    {
      LineReader reader(io, Descriptor{descriptor});
      // For an input without the pattern `holding` is empty, so the very first call must reach the
      // end.
      EXPECT_EQ(all_of([&] { return reader.next_line_holding(pattern); }), holding) << name;
    }
    io.close(Descriptor{descriptor});
  }
}

// A line longer than the command's limit fails the call that would hold it, whichever form,
// and every later call, with a text that names the limit; a line of exactly the limit, its
// line feed not counted, passes.
TEST_F(LineReaderFixture, ALineLongerThanTheLimitFailsWithTheLimitNamed) {
  using Form = NextLine::Form;
  struct Case {
    const char* name;
    std::string input;
    std::size_t limit;
    std::size_t lines_before;  // what next_line gives before the failure
  };
  // Under a limit of 4, "abcd\n" passes with exactly four bytes and "abcde" fails with five,
  // whether or not a line feed follows. The last case sets three chunks against a limit of two.
  const Case cases[] = {
      {"a short limit, passed by the second line", "abcd\nabcde\nab\n", 4, 1},
      {"a last line without its line feed", "abcd\nabcde", 4, 1},
      {"a limit beyond a read, passed while the line grows",
       "a\n" + std::string(3 * LineReader::k_chunk, 'x') + "\n", 2 * LineReader::k_chunk, 1},
  };
  for (const Case& c : cases) {
    const std::string expected =
        "a line is longer than the limit of " + std::to_string(c.limit) + " bytes";
    // These forms hand over whole lines. next_pieces may give a line in parts, so it is not among
    // them.
    for (const Form form : {Form::Line, Form::Lines, Form::Holding}) {
      const int descriptor = file_holding(c.input);
      LineReader reader(io, Descriptor{descriptor}, c.limit);
      std::size_t given = 0;
      Poll<Result<std::string_view, IoError>> got;
      for (;;) {
        // "a" is what the search form looks for. The first line of every case holds it, so the
        // search has a match within the limit before the line that is too long.
        got = NextLine(reader, form, "a").poll(loop.cx());
        ASSERT_TRUE(got) << c.name;
        // A failure and the end both leave the loop. The assertion after it tells them apart, so a
        // reader that let the long line through does not pass.
        if (!got->ok() || got->value().empty()) break;
        ++given;
      }
      ASSERT_FALSE(got->ok()) << c.name << ", form " << static_cast<int>(form);
      EXPECT_EQ(got->error().text(), expected) << c.name;
      // One call for blocks may give several lines and a search skips some, so the count of calls
      // is a count of lines for this form alone.
      if (form == Form::Line) {
        EXPECT_EQ(given, c.lines_before) << c.name;
      }
      // Asked through next_line whichever form failed, which shows that the failure belongs to the
      // reader and not to one call.
      Poll<Result<std::string_view, IoError>> again = reader.next_line().poll(loop.cx());
      ASSERT_TRUE(again && !again->ok()) << c.name << ": it stays failed";
      EXPECT_EQ(again->error().text(), expected) << c.name;
      io.close(Descriptor{descriptor});
    }
  }
}

// A pipe fed in pieces: a line that spans reads waits for its rest through the loop, and
// lines already read come without waiting.
TEST_F(LineReaderFixture, ALineSpanningReadsWaitsForItsRest) {
  int ends[2];
  ASSERT_EQ(platform::make_pipe(ends, O_CLOEXEC), 0);
  LineReader reader(io, Descriptor{ends[0]});
  // Keeps the outcomes apart: nullopt while the call waits, an empty string at the end, an
  // exception when the read fails.
  auto next = [&]() -> std::optional<std::string> {
    Poll<Result<std::string_view, IoError>> line = reader.next_line().poll(loop.cx());
    if (!line) return std::nullopt;
    if (!line->ok()) throw std::runtime_error(line->error().text());
    return std::string(line->value());
  };
  EXPECT_EQ(next(), std::nullopt) << "nothing to read yet";
  ASSERT_EQ(::write(ends[1], "first\nsec", 9), 9);
  // The call before is waiting through the loop, so the loop gets a turn to notice the new bytes
  // before the next poll.
  loop.turn();
  EXPECT_EQ(next(), "first\n");
  EXPECT_EQ(next(), std::nullopt) << "the second line has only begun";
  ASSERT_EQ(::write(ends[1], "ond\nthird", 9), 9);
  loop.turn();
  // "sec" came with the first write and "ond\n" with the second.
  EXPECT_EQ(next(), "second\n");
  ::close(ends[1]);
  loop.turn();
  // Closing the write end brings the end of the input, which completes "third" without a line
  // feed.
  EXPECT_EQ(next(), "third");
  EXPECT_EQ(next(), "");
  io.close(Descriptor{ends[0]});
}

// The search waits through the loop like a line does, finds a match that two writes cut in
// two, and an awaitable dropped while it waits (the loser of a race) loses no byte.
TEST_F(LineReaderFixture, ASearchWaitsForTheRestOfAMatchAndADroppedCallLosesNothing) {
  int ends[2];
  ASSERT_EQ(platform::make_pipe(ends, O_CLOEXEC), 0);
  LineReader reader(io, Descriptor{ends[0]});
  // The call is taken by value and destroyed on return, so each nullopt below is also a call
  // dropped while it waited. The next call must still find the bytes read so far.
  auto next = [&](NextLine call) -> std::optional<std::string> {
    Poll<Result<std::string_view, IoError>> line = call.poll(loop.cx());
    if (!line) return std::nullopt;
    if (!line->ok()) throw std::runtime_error(line->error().text());
    return std::string(line->value());
  };
  ASSERT_EQ(::write(ends[1], "no\nhalf a nee", 13), 13);
  loop.turn();
  EXPECT_EQ(next(reader.next_line_holding("needle")), std::nullopt) << "half a match";
  ASSERT_EQ(::write(ends[1], "dle here", 8), 8);
  loop.turn();
  EXPECT_EQ(next(reader.next_line_holding("needle")), std::nullopt) << "its line goes on";
  NextLine moved = reader.next_line_holding("needle");
  NextLine kept = moved;  // a copy: its state is the reader's
  ASSERT_EQ(::write(ends[1], "\nthen\n", 6), 6);
  loop.turn();
  EXPECT_EQ(next(kept), "half a needle here\n");
  // This line came in the same write as the line feed that ended the match, so no turn is needed.
  // It also shows that the forms share one position in the input.
  EXPECT_EQ(next(reader.next_line()), "then\n");
  EXPECT_EQ(next(reader.next_pieces()), std::nullopt);
  ASSERT_EQ(::write(ends[1], "a piece", 7), 7);
  loop.turn();
  EXPECT_EQ(next(reader.next_pieces()), "a piece") << "the head of a line, as it came";
  ::close(ends[1]);
  loop.turn();
  EXPECT_EQ(next(reader.next_pieces()), "");
  io.close(Descriptor{ends[0]});
}

// Followed, the reader waits at the end for the file to change, gives what follows its last
// line, and reads a file that was cut short again from its start.
TEST_F(LineReaderFixture, AFollowedFileIsReadOnAfterItsEndAndFromItsStartOnceCut) {
  char name[] = "/tmp/tarvel-follow-XXXXXX";
  const int writer = ::mkstemp(name);
  ASSERT_GE(writer, 0);
  // A second open, rather than a duplicate, gives the reader an offset of its own that the
  // writer's appends do not move. It needs the name, so it comes before the unlink.
  const int descriptor = ::open(name, O_RDONLY | O_CLOEXEC);
  ::unlink(name);
  ASSERT_GE(descriptor, 0);
  auto append = [&](const std::string& bytes) {
    ASSERT_EQ(::write(writer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  };
  // Declared before the reader that follows it, so it is destroyed after the reader.
  FileChanges changes = FileChanges::watch(Descriptor{descriptor});
  LineReader reader(io, Descriptor{descriptor});
  reader.follow(changes);
  auto next = [&]() -> std::optional<std::string> {
    Poll<Result<std::string_view, IoError>> line = reader.next_line().poll(loop.cx());
    if (!line) return std::nullopt;
    if (!line->ok()) throw std::runtime_error(line->error().text());
    return std::string(line->value());
  };
  append("one\ntw");
  EXPECT_EQ(next(), "one\n");
  EXPECT_EQ(next(), std::nullopt) << "at the end it waits, not ends";
  // The begun line stays with the reader while it waits, and "o\n" completes it below.
  EXPECT_EQ(reader.rest(), "tw");
  append("o\n");
  loop.turn();
  EXPECT_EQ(next(), "two\n");
  EXPECT_EQ(next(), std::nullopt);
  ASSERT_EQ(::ftruncate(writer, 0), 0);
  // ftruncate leaves the writer's offset at 8. Without this seek the next write would land there,
  // behind eight zero bytes.
  ASSERT_EQ(::lseek(writer, 0, SEEK_SET), 0);
  append("new\n");
  loop.turn();
  // The file now holds 4 bytes where 8 had been read, so reading on from the old offset would find
  // nothing.
  EXPECT_EQ(next(), "new\n") << "from the start of what the file holds now";
  io.close(Descriptor{descriptor});
  ::close(writer);
}

TEST_F(LineReaderFixture, AReadThatFailsIsTheError) {
  struct Case {
    const char* name;
    int descriptor;
    int error;
  };
  // The pipe is here for its write end, on which a read fails.
  int ends[2];
  ASSERT_EQ(platform::make_pipe(ends, O_CLOEXEC), 0);
  const int directory = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(directory, 0);
  const Case cases[] = {
      {"a descriptor not opened for reading", ends[1], EBADF},
      {"a directory", directory, EISDIR},
  };
  for (const Case& c : cases) {
    LineReader reader(io, Descriptor{c.descriptor});
    // Neither descriptor makes the read wait, so the first poll must already carry the error, with
    // no turn of the loop.
    Poll<Result<std::string_view, IoError>> line = reader.next_line().poll(loop.cx());
    ASSERT_TRUE(line) << c.name;
    ASSERT_FALSE(line->ok()) << c.name;
    EXPECT_EQ(line->error().text(), testing::c_library_error_text(c.error)) << c.name;
  }
  ::close(directory);
  ::close(ends[0]);
  ::close(ends[1]);
}

}  // namespace
}  // namespace tarvel
