// A child's environment: the changes over the inherited or empty base, in order.
#include "children/child_environment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvel {
namespace {

using Entries = std::vector<std::string>;

TEST(ChildEnvironment, ChangesApplyInOrderOverTheBase) {
  // HOME appears twice so the cases can tell the first entry, which takes a new value, from the
  // later one, which is dropped. The null ends the array, as `entries` reads up to it.
  const char* const base[] = {"HOME=/home/a", "PATH=/bin", "HOME=/shadowed", "EMPTY=", nullptr};
  struct Case {
    const char* name;
    ChildEnvironment environment;
    Entries expected;
  };
  // Setting HOME to /b, for example, finds the entry at index 0, erases the one at index 2, then
  // rewrites index 0 in place.
  const Case cases[] = {
      {"inherited as it is",
       ChildEnvironment(),
       {"HOME=/home/a", "PATH=/bin", "HOME=/shadowed", "EMPTY="}},
      {"a set name keeps its place and drops its shadow",
       ChildEnvironment().set("HOME", "/b"),
       {"HOME=/b", "PATH=/bin", "EMPTY="}},
      {"a new name comes last",
       ChildEnvironment().set("NEW", "x=y"),
       {"HOME=/home/a", "PATH=/bin", "HOME=/shadowed", "EMPTY=", "NEW=x=y"}},
      {"a removed name goes, every entry of it",
       ChildEnvironment().remove("HOME"),
       {"PATH=/bin", "EMPTY="}},
      {"the last change wins",
       ChildEnvironment().set("A", "1").remove("A").set("A", "2"),
       {"HOME=/home/a", "PATH=/bin", "HOME=/shadowed", "EMPTY=", "A=2"}},
      {"removing what is not there changes nothing",
       ChildEnvironment().remove("NONE"),
       {"HOME=/home/a", "PATH=/bin", "HOME=/shadowed", "EMPTY="}},
      {"a name is matched whole",
       ChildEnvironment().remove("PAT"),
       {"HOME=/home/a", "PATH=/bin", "HOME=/shadowed", "EMPTY="}},
      {"empty holds nothing of the base", ChildEnvironment::empty(), {}},
      {"empty holds what is set",
       ChildEnvironment::empty().set("A", "").set("B", "2").remove("A"),
       {"B=2"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.environment.entries(base), c.expected) << c.name;
    // Only names may not hold '=', so the value "x=y" passes, as does the empty one.
    EXPECT_TRUE(c.environment.valid()) << c.name;
  }
  EXPECT_TRUE(ChildEnvironment().unchanged());
  EXPECT_FALSE(ChildEnvironment::empty().unchanged());
  // A recorded change counts even when it would remove nothing, since the base is not consulted
  // here.
  EXPECT_FALSE(ChildEnvironment().remove("A").unchanged());
}

TEST(ChildEnvironment, OwnsWhatItWasGiven) {
  ChildEnvironment environment;
  {
    std::string name = "NAME";
    std::string value = "value";
    environment.set(name, value);
    // Overwritten at the same length, then destroyed: an environment that kept views would not
    // yield NAME=value below.
    name.assign("XXXX");
    value.assign("xxxxx");
  }
  const char* const base[] = {nullptr};
  EXPECT_EQ(environment.entries(base), Entries{"NAME=value"});
}

TEST(ChildEnvironment, ANameOrValueNoProgramCouldTakeIsInvalid) {
  EXPECT_FALSE(ChildEnvironment().set("", "x").valid());
  EXPECT_FALSE(ChildEnvironment().set("A=B", "x").valid());
  // The explicit length keeps the NUL in the view; from the bare literal it would end at "A", a
  // valid name.
  EXPECT_FALSE(ChildEnvironment().set(std::string_view("A\0B", 3), "x").valid());
  EXPECT_FALSE(ChildEnvironment().set("A", std::string_view("x\0y", 3)).valid());
  // A removal has no value to check, but its name obeys the same rule.
  EXPECT_FALSE(ChildEnvironment().remove("A=B").valid());
}

}  // namespace
}  // namespace tarvel
