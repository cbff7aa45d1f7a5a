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
  CommandIo io{standard_output(), standard_error(), children};

  // An unlinked regular file holding `bytes`, read from its start.
  static int file_holding(const std::string& bytes) {
    char name[] = "/tmp/tarvel-lines-XXXXXX";
    const int descriptor = ::mkstemp(name);
    if (descriptor < 0) throw std::runtime_error("mkstemp");
    ::unlink(name);
    if (!bytes.empty() &&
        ::write(descriptor, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      throw std::runtime_error("write");
    }
    (void)::lseek(descriptor, 0, SEEK_SET);
    return descriptor;
  }

  // Every line to the end, for an input that never makes a read wait.
  std::vector<std::string> all_lines(LineReader& reader) {
    std::vector<std::string> lines;
    for (;;) {
      Poll<Result<std::string_view, IoError>> line = reader.next_line().poll(loop.cx());
      if (!line) throw std::runtime_error("the reader waited");
      if (!line->ok()) throw std::runtime_error(line->error().text());
      if (line->value().empty()) return lines;
      lines.emplace_back(line->value());
    }
  }
};

TEST_F(LineReaderFixture, EachLineComesWithItsLineFeedAndTheLastMayHaveNone) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> lines;
  };
  const std::string longer_than_a_read(3 * LineReader::k_chunk + 5, 'x');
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
    ASSERT_TRUE(again && again->ok()) << c.name;
    EXPECT_TRUE(again->value().empty()) << c.name << ": the end stays the end";
    io.close(Descriptor{descriptor});
  }
}

// A pipe fed in pieces: a line that spans reads waits for its rest through the loop, and
// lines already read come without waiting.
TEST_F(LineReaderFixture, ALineSpanningReadsWaitsForItsRest) {
  int ends[2];
  ASSERT_EQ(platform::make_pipe(ends, O_CLOEXEC), 0);
  LineReader reader(io, Descriptor{ends[0]});
  auto next = [&]() -> std::optional<std::string> {
    Poll<Result<std::string_view, IoError>> line = reader.next_line().poll(loop.cx());
    if (!line) return std::nullopt;
    if (!line->ok()) throw std::runtime_error(line->error().text());
    return std::string(line->value());
  };
  EXPECT_EQ(next(), std::nullopt) << "nothing to read yet";
  ASSERT_EQ(::write(ends[1], "first\nsec", 9), 9);
  loop.turn();
  EXPECT_EQ(next(), "first\n");
  EXPECT_EQ(next(), std::nullopt) << "the second line has only begun";
  ASSERT_EQ(::write(ends[1], "ond\nthird", 9), 9);
  loop.turn();
  EXPECT_EQ(next(), "second\n");
  ::close(ends[1]);
  loop.turn();
  EXPECT_EQ(next(), "third");
  EXPECT_EQ(next(), "");
  io.close(Descriptor{ends[0]});
}

TEST_F(LineReaderFixture, AReadThatFailsIsTheError) {
  struct Case {
    const char* name;
    int descriptor;
    int error;
  };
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
