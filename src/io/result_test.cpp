/*
 * Checks `Result` and `IoStatus` from both sides: the held side can be read, or moved out of an
 * expiring result, and reading the other side raises an internal fault. A `unique_ptr` serves as
 * the value because it cannot be copied, so a hidden copy would not compile.
 */
#include "io/result.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace tarvel {
namespace {

using Owned = Result<std::unique_ptr<int>, IoError>;

// A read-only result hands out read-only sides.
static_assert(
    std::is_same_v<decltype(std::declval<const Owned&>().value()), const std::unique_ptr<int>&>);
static_assert(std::is_same_v<decltype(std::declval<const Owned&>().error()), const IoError&>);
// An expiring result yields an rvalue, which lets a move-only value be taken out.
static_assert(std::is_same_v<decltype(std::declval<Owned>().value()), std::unique_ptr<int>&&>);

TEST(Result, ReadOnlyResultGivesItsSideAndAMovedOneGivesItUp) {
  Owned held(std::make_unique<int>(7));
  const Owned& read_only = held;
  ASSERT_TRUE(read_only.ok());
  EXPECT_EQ(*read_only.value(), 7);
  const std::unique_ptr<int> taken = std::move(held).value();
  EXPECT_EQ(*taken, 7);

  const Owned failed(Err{IoError::from_os_error(EIO)});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().os_error(), EIO);
}

TEST(Result, ReadingTheSideNotHeldIsAnInternalFault) {
  struct Case {
    const char* name;
    std::function<void()> read;
  };
  const Owned held(std::make_unique<int>(7));
  const Owned failed(Err{IoError::from_os_error(EIO)});
  const IoStatus success;
  const Case cases[] = {
      {"value of a failed result", [&] { (void)failed.value(); }},
      {"value moved out of a failed result",
       [] {
         // Made inside the case, since the shared failed result is const and cannot be moved from.
         Owned moved(Err{IoError::from_os_error(EIO)});
         (void)std::move(moved).value();
       }},
      {"error of a successful result", [&] { (void)held.error(); }},
      {"error of a successful status", [&] { (void)success.error(); }},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    bool raised = false;
    try {
      c.read();
    } catch (const InternalFault&) {
      raised = true;
    }
    // Capturing ends outside the try block, so it stops whether or not the read threw.
    const std::string diagnostic = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(raised) << c.name;
    EXPECT_TRUE(diagnostic.starts_with("tarvel: internal fault: ") && diagnostic.ends_with("\n"))
        << c.name << ": the fault wrote " << diagnostic;
  }
}

}  // namespace
}  // namespace tarvel
