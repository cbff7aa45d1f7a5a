/*
 * Pins the exact texts users see, from a single `IoError` up to a `Failure` rendered as a chain.
 * The error tests cover the C library's description, fixed messages and the reading of errno; the
 * chain tests then build on those texts, adding contexts and the escaping of the values they name.
 */
#include "io/failure.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "io/io_error.h"
#include "support/expected_texts.h"

namespace tarvel {
namespace {

TEST(IoErrorText, OsErrorIsTheLibraryDescriptionAndTheNumber) {
  // The last two are not real error numbers. -1 is stored as 4294967295 in the wider unsigned
  // field and must come back as -1 in the text.
  for (const int number : {EPIPE, EMFILE, ENOSPC, EAGAIN, 9999, -1}) {
    EXPECT_EQ(IoError::from_os_error(number).text(),
              std::string(std::strerror(number)) + " (os error " + std::to_string(number) + ")")
        << number;
  }
}

TEST(IoErrorText, FixedMessageIsUnchanged) {
  EXPECT_EQ(IoError::fixed("failed to write whole buffer").text(), "failed to write whole buffer");
  EXPECT_FALSE(IoError::fixed("x").is_os_error());
}

TEST(IoErrorText, IllFormedDescriptionBytesAreReplaced) {
  // The byte FC alone is not valid UTF-8, so it becomes one replacement character and the letters
  // around it stay.
  EXPECT_EQ(os_error_text("Ung\xFCltig", 22),
            "Ung" + testing::k_replacement_character + "ltig (os error 22)");
}

TEST(IoErrorText, LastOsErrorReadsErrno) {
  errno = ENOSPC;
  const IoError error = IoError::last_os_error();
  EXPECT_TRUE(error.is_os_error());
  EXPECT_EQ(error.os_error(), ENOSPC);
}

TEST(FailureRenderChain, EachFormRendersItsLinksJoined) {
  EXPECT_EQ(Failure::from_message("terminated by SIGHUP").render_chain(), "terminated by SIGHUP");
  EXPECT_EQ(
      Failure::with_context(IoError::from_os_error(EMFILE), "could not start the async runtime")
          .render_chain(),
      "could not start the async runtime: " + testing::c_library_error_text(EMFILE));
  EXPECT_EQ(Failure::from_io_error(IoError::fixed("failed to write whole buffer")).render_chain(),
            "failed to write whole buffer");
  EXPECT_EQ(Failure::from_io_error(IoError::from_os_error(EPIPE)).render_chain(),
            testing::c_library_error_text(EPIPE));
  EXPECT_EQ(Failure(SystemError("open", "f", IoError::from_os_error(ENOENT))).render_chain(),
            "could not open 'f': " + testing::c_library_error_text(ENOENT));
  // A stream's name is shown without quotes, unlike a path.
  EXPECT_EQ(Failure(SystemError::on_stream("read", "standard input", IoError::from_os_error(EIO)))
                .render_chain(),
            "could not read standard input: " + testing::c_library_error_text(EIO));
  EXPECT_EQ(Failure(SystemError::shown_as("connect to", "[::1]:80", IoError::from_os_error(EIO)))
                .render_chain(),
            "could not connect to '[::1]:80': " + testing::c_library_error_text(EIO))
      << "a subject already shown is not escaped again";
  // Standard output adds no context, so only the error's own text remains.
  EXPECT_EQ(Failure(SystemError::on_standard_output(IoError::from_os_error(ENOSPC))).render_chain(),
            testing::c_library_error_text(ENOSPC));
}

// The value is named exactly: its controls made visible, never removed, so the text cannot
// name another file.
TEST(FailureRenderChain, CouldNotNamesTheValueEscaped) {
  struct Case {
    const char* name;
    std::string value;
    std::string shown;
  };
  // Backslashes are doubled so that a name holding a typed "\x0a" cannot look like one holding a
  // real line feed. The bell is written \a because a hex escape would swallow the D after it.
  const Case cases[] = {
      {"a plain path", "notes/today.txt", "notes/today.txt"},
      {"a title sequence", "\x1b]0;x\aDIR", "\\x1b]0;x\\x07DIR"},
      {"a line feed and a backslash", "a\nb\\c", "a\\x0ab\\\\c"},
      {"an ill-formed byte", "caf\xE9", "caf\\xe9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Failure(SystemError("open", c.value, IoError::from_os_error(ENOENT))).render_chain(),
              "could not open '" + c.shown + "': " + testing::c_library_error_text(ENOENT))
        << c.name;
  }
}

}  // namespace
}  // namespace tarvel
