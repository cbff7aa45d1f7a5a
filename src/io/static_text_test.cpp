// What a `StaticText` takes is settled when the program is compiled; these checks fail the
// build, not a test run. The misuses that only constant evaluation turns away (a local or
// non-constant array) cannot be asked about here; static_text_misuse.cpp compiles them.
#include "io/static_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>

#include "io/failure.h"
#include "io/io_error.h"

namespace tarvel {
namespace {

template <class Text>
constexpr bool fixed_accepts = requires(Text text) {
  IoError::fixed(text);
};
template <class Text>
constexpr bool context_accepts = requires(IoError error, Text text) {
  Failure::with_context(error, text);
};
template <class Owner>
constexpr bool fixed_accepts_c_str_of = requires(Owner owner) {
  IoError::fixed(owner.c_str());
};

static_assert(fixed_accepts<const char (&)[6]>);
static_assert(context_accepts<const char (&)[6]>);
static_assert(fixed_accepts<StaticText>);
// A pointer or a view says nothing about how long its text lives.
static_assert(!fixed_accepts<const char*>);
static_assert(!context_accepts<const char*>);
static_assert(!fixed_accepts_c_str_of<std::string>);
static_assert(!fixed_accepts<std::string_view>);
static_assert(!context_accepts<std::string>);

constexpr char k_array[] = "from an array";
constexpr StaticText k_named = "named";

TEST(StaticText, KeepsTheTextItWasMadeFrom) {
  EXPECT_EQ(StaticText("literal").c_str(), std::string_view("literal"));
  EXPECT_EQ(StaticText(k_array).c_str(), k_array) << "the text itself, not a copy";
  EXPECT_EQ(IoError::fixed(k_named).text(), "named");
  EXPECT_STREQ(k_named.c_str(), "named");
}

}  // namespace
}  // namespace tarvel
