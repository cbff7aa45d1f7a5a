#include "io/spliced_tail.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace tarvel {
namespace {

// An unlinked regular file holding `bytes`.
int file_holding(const std::string& bytes) {
  char name[] = "/tmp/tarvel-tail-XXXXXX";
  const int descriptor = ::mkstemp(name);
  if (descriptor < 0) throw std::runtime_error("mkstemp");
  ::unlink(name);
  if (::write(descriptor, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    throw std::runtime_error("write");
  }
  return descriptor;
}

// A new duplicate would take it (it is above the standard descriptors).
int lowest_free_number() {
  const int probe = ::dup(0);
  ::close(probe);
  return probe;
}

// Puts a new file holding `bytes` at `number`, as the next open of a command would.
void reuse(int number, const std::string& bytes) {
  const int made = file_holding(bytes);
  if (made != number) {
    if (::dup2(made, number) != number) throw std::runtime_error("dup2");
    ::close(made);
  }
}

// The byte is read where the bytes came from, though the command closed that file and its
// number now names another one.
TEST(SplicedTail, TheLastByteComesFromTheSplicedFileAfterItsNumberWasReused) {
  struct Case {
    const char* name;
    std::string spliced;
    std::string later;
    bool ends_line;
  };
  const Case cases[] = {
      {"a file ending a line, then one ending mid-line", "tail\n", "other", true},
      {"a file ending mid-line, then one ending a line", "tail", "other\n", false},
  };
  for (const Case& c : cases) {
    const int number = file_holding(c.spliced);
    SplicedTail tail;
    tail.remember(number, static_cast<off_t>(c.spliced.size()), 7);
    ::close(number);
    reuse(number, c.later);
    EXPECT_EQ(tail.ends_line(), std::optional<bool>(c.ends_line)) << c.name;
    tail.forget();
    ::close(number);
  }
}

// Later steps from the same source move the end without a new duplicate; another source
// replaces it, and bytes from elsewhere forget it.
TEST(SplicedTail, OneDuplicatePerSourceForgottenWhenBytesComeFromElsewhere) {
  const int first = file_holding("a\nb");
  const int second = file_holding("c\n");
  SplicedTail tail;
  EXPECT_EQ(tail.ends_line(), std::nullopt) << "nothing held";
  tail.remember(first, 2, 1);
  EXPECT_EQ(tail.ends_line(), std::optional<bool>(true));
  const int free_before = lowest_free_number();
  tail.remember(first, 3, 1);
  EXPECT_EQ(tail.ends_line(), std::optional<bool>(false)) << "the end moved on";
  EXPECT_EQ(lowest_free_number(), free_before) << "the same source took no new descriptor";
  tail.remember(second, 2, 2);
  EXPECT_EQ(tail.ends_line(), std::optional<bool>(true)) << "another source";
  tail.remember(-1, -1, 0);
  EXPECT_EQ(tail.ends_line(), std::nullopt) << "bytes from no file";
  ::close(first);
  ::close(second);
}

}  // namespace
}  // namespace tarvel
