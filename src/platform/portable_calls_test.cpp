#include "platform/portable_calls.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace tarvel::platform {
namespace {

using MakePipe = int (*)(int[2], int) noexcept;

struct PipeMaker {
  const char* name;
  MakePipe make;
};

// The configured call and its stand-in must be indistinguishable.
constexpr PipeMaker k_pipe_makers[] = {{"make_pipe", make_pipe},
                                       {"make_pipe_then_set_flags", make_pipe_then_set_flags}};

TEST(PortablePipe, EndsCarryExactlyTheFlagsAskedForAndCarryBytes) {
  for (const PipeMaker& maker : k_pipe_makers) {
    for (const int flags : {0, O_CLOEXEC, O_NONBLOCK, O_CLOEXEC | O_NONBLOCK}) {
      const std::string where = std::string(maker.name) + " with flags " + std::to_string(flags);
      int ends[2] = {-1, -1};
      ASSERT_EQ(maker.make(ends, flags), 0) << where << ": " << std::strerror(errno);
      // Both sides are reduced to true or false and compared, so a flag nobody asked for fails
      // just as a missing one does.
      for (const int end : ends) {
        EXPECT_EQ((::fcntl(end, F_GETFD) & FD_CLOEXEC) != 0, (flags & O_CLOEXEC) != 0) << where;
        EXPECT_EQ((::fcntl(end, F_GETFL) & O_NONBLOCK) != 0, (flags & O_NONBLOCK) != 0) << where;
      }
      // Two bytes fit into an empty pipe and are there when read, so neither call waits, whichever
      // flags the ends have.
      ASSERT_EQ(::write(ends[1], "ab", 2), 2) << where;
      char received[2] = {};
      EXPECT_EQ(::read(ends[0], received, sizeof received), 2) << where;
      EXPECT_EQ(std::string_view(received, 2), "ab") << where;
      ::close(ends[0]);
      ::close(ends[1]);
    }
  }
}

TEST(PortablePipe, StandInRefusesOtherFlagsAndOpensNothing) {
  int ends[2] = {-1, -1};
  const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  ::close(probe);  // the lowest free number, which a leaked end would take
  // O_APPEND is a valid open flag but not one of the two accepted here.
  EXPECT_EQ(make_pipe_then_set_flags(ends, O_APPEND), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(ends[0], -1);
  const int next = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(next, probe) << "a descriptor was left open";
  ::close(next);
}

using FindLast = const char* (*)(const char*, std::size_t, char) noexcept;

TEST(PortableFindLast, FindsTheLastByteWithinTheSizeOnly) {
  struct Case {
    std::string_view bytes;
    std::size_t size;
    std::ptrdiff_t expected;  // offset, or -1 for none
  };
  // The size can be smaller than the text: of the six bytes in the row with size 5, the last
  // newline lies at offset 5, out of range, so the answer is 2. Size 0 finds nothing even among
  // newlines.
  const Case cases[] = {
      {"", 0, -1},       {"abc", 3, -1},   {"\n", 1, 0},       {"\nabc", 4, 0},   {"abc\n", 4, 3},
      {"a\nb\nc", 5, 3}, {"ab\n\n", 4, 3}, {"ab\ncd\n", 5, 2}, {"\n\n\n", 0, -1},
  };
  for (const FindLast find : {find_last, find_last_by_loop}) {
    for (const Case& c : cases) {
      const char* found = find(c.bytes.data(), c.size, '\n');
      const std::ptrdiff_t offset = found == nullptr ? -1 : found - c.bytes.data();
      EXPECT_EQ(offset, c.expected) << "'" << c.bytes << "' within " << c.size;
    }
  }
}

using Fill = bool (*)(void*, std::size_t) noexcept;

TEST(PortableEntropy, TwoDrawsDiffer) {
  struct Source {
    const char* name;
    Fill fill;
  };
  const Source sources[] = {
      {"fill_from_entropy", fill_from_entropy},
      {"fill_from_entropy_without_getrandom", fill_from_entropy_without_getrandom},
      {"fill_by_arc4random", fill_by_arc4random},
      {"fill_by_getentropy", fill_by_getentropy},
  };
  bool any = false;
  for (const Source& source : sources) {
    std::array<unsigned char, 300> first{};  // past getentropy's 256 bytes per call
    std::array<unsigned char, 300> second{};
    // The first draw may fail, which means that the source is missing here. Once it has worked,
    // the second has to work too.
    if (!source.fill(first.data(), first.size())) continue;
    any = true;
    ASSERT_TRUE(source.fill(second.data(), second.size())) << source.name;
    // Both arrays start as zeros, so a source that reports success without writing leaves them
    // equal. Two honest draws of 300 bytes agree with a chance of 1 in 2 to the power 2400.
    EXPECT_NE(first, second) << source.name << " filled nothing, or the same bytes twice";
    // The last 44 bytes are compared on their own: had filling stopped at 256 they would be zeros
    // in both arrays, while the whole arrays would still differ.
    EXPECT_FALSE(std::equal(first.begin() + 256, first.end(), second.begin() + 256))
        << source.name << " stopped after 256 bytes";
  }
  if (!any) GTEST_SKIP() << "no entropy source here: the random source seeds from the clock";
}

}  // namespace
}  // namespace tarvel::platform
