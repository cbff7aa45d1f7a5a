/*
 * Checks how definitions are built, finalised and searched, and which command shapes are rejected.
 * The cases take sample commands from a shared table or build small specs in place, then pass them
 * through command_definition or cli_definition. Flag lists are turned into short strings, so a
 * failed comparison shows the whole list. Specs hold views, so the arrays and vectors behind them
 * have to outlive the calls that read them.
 */
#include "cli/command_definition.h"

#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/command_tables.h"

namespace tarvel::cli {
namespace {

// "h help help" for each flag: its short letter ('-' for none), long name and role.
std::vector<std::string> describe(const FlagList& flags) {
  // One string per flag in key-table order, so comparing the vectors checks order and count as
  // well as content.
  std::vector<std::string> out;
  for (std::size_t index = 0; index < flags.size(); ++index) {
    const Flag flag = flags[index];
    const char* role = flag.role == FlagRole::Help      ? "help"
                       : flag.role == FlagRole::Version ? "version"
                                                        : "declared";
    out.push_back(std::string(1, flag.short_letter == '\0' ? '-' : flag.short_letter) + " " +
                  std::string(flag.long_name) + " " + role);
  }
  return out;
}

// A definition shares nothing with any other: finalising one leaves the next call's as the
// command states it.
TEST(CliDefinition, EachCallStartsUnfinalisedWhateverWasFinalisedBefore) {
  // Finalising the first definition changes only that object, because cli_definition returns by
  // value and keeps no state between calls.
  CommandDefinition first = cli_definition();
  finalise(first);
  const CommandDefinition second = cli_definition();
  EXPECT_FALSE(second.finalised);
  EXPECT_EQ(second.flags.size(), 0u);
}

// Each definition is finalised twice, so a second call that appended the built-in flags again
// would show up as extra entries.
TEST(CliDefinition, FinaliseAddsTheBuiltInFlagsBeforeTheDeclaredOnesOnceOnly) {
  CommandDefinition top = cli_definition(testing::k_two_commands);
  finalise(top);
  finalise(top);
  EXPECT_EQ(describe(top.flags), (std::vector<std::string>{"h help help", "V version version"}));

  // Row 1 is the deploy command, which has no version, so its list starts with help alone and the
  // declared flags follow from position 1.
  CommandDefinition deploy = command_definition(testing::k_two_commands[1]);
  finalise(deploy);
  finalise(deploy);
  EXPECT_EQ(describe(deploy.flags),
            (std::vector<std::string>{"h help help", "f force declared", "- dry-run declared"}));
  // Position 2 in the full list is dry-run; taking off the single built-in flag gives 2 - 1 = 1,
  // its place among the declared flags.
  EXPECT_EQ(deploy.flags.declared_index(2), 1u);
  EXPECT_EQ(deploy.about, "Deploy the current build");
  EXPECT_TRUE(deploy.is_subcommand);

  CommandDefinition without_version = cli_definition();
  // The version has to go before finalise runs, as that is when the choice between one and two
  // built-in flags is made.
  without_version.version.reset();
  finalise(without_version);
  EXPECT_EQ(describe(without_version.flags), (std::vector<std::string>{"h help help"}));
}

// The misses matter as much as the hits: they cover wrong case, prefixes, trailing characters,
// typed dashes, empty text, and a key of one kind looked up as the other.
TEST(CliDefinition, EachFlagIsFoundByExactlyItsShortAndLongKey) {
  CommandDefinition top = finalised(cli_definition());
  CommandDefinition deploy = finalised(command_definition(testing::k_two_commands[1]));
  // Rows point at the two definitions above, so those must stay alive and in place while the table
  // is used.
  struct Row {
    const CommandDefinition* definition;
    KeyKind kind;
    const char* text;
    const char* expected;  // the long name of the flag found, or "none"
  };
  const Row rows[] = {
      {&top, KeyKind::Short, "h", "help"},
      {&top, KeyKind::Long, "help", "help"},
      {&top, KeyKind::Short, "V", "version"},
      {&top, KeyKind::Long, "version", "version"},
      {&top, KeyKind::Short, "v", "none"},
      {&top, KeyKind::Short, "H", "none"},
      {&top, KeyKind::Long, "Help", "none"},
      {&top, KeyKind::Long, "HELP", "none"},
      {&top, KeyKind::Long, "h", "none"},
      {&top, KeyKind::Long, "V", "none"},
      {&top, KeyKind::Short, "help", "none"},
      {&top, KeyKind::Long, "hel", "none"},
      {&top, KeyKind::Long, "helpx", "none"},
      {&top, KeyKind::Long, "help ", "none"},
      {&top, KeyKind::Long, "vers", "none"},
      {&top, KeyKind::Short, "", "none"},
      {&top, KeyKind::Long, "", "none"},
      {&top, KeyKind::Long, "--help", "none"},
      {&top, KeyKind::Short, "-h", "none"},
      {&deploy, KeyKind::Short, "f", "force"},
      {&deploy, KeyKind::Long, "dry-run", "dry-run"},
      {&deploy, KeyKind::Short, "V", "none"},
      {&deploy, KeyKind::Long, "version", "none"},
  };
  for (const Row& row : rows) {
    const std::optional<std::size_t> index = find_flag(row.definition->flags, row.kind, row.text);
    // Names the failing row in the output, since the expected text alone, often "none", would not
    // tell rows apart.
    const std::string key = std::string(row.definition == &top ? "top " : "deploy ") +
                            (row.kind == KeyKind::Short ? "short '" : "long '") + row.text + "'";
    EXPECT_EQ(index ? std::string(row.definition->flags[*index].long_name) : "none", row.expected)
        << key;
  }
  // A flag without a short form keeps '\0' in its place, which no letter may find.
  EXPECT_EQ(find_flag(deploy.flags, KeyKind::Short, std::string_view("\0", 1)), std::nullopt);
}

TEST(CliDefinition, CommandsAreFoundByExactlyTheirName) {
  const CommandList commands(testing::k_two_commands);
  EXPECT_EQ(find_command(commands, "wait-stdin"), 0u);
  EXPECT_EQ(find_command(commands, "deploy"), 1u);
  // Covers a change of case, a cut-off name, a trailing space, the empty name, and the part of
  // wait-stdin before its hyphen.
  for (const char* other : {"Deploy", "deplo", "deploy ", "", "wait"}) {
    EXPECT_EQ(find_command(commands, other), std::nullopt) << other;
  }
  // An empty list has size zero, so the search ends without reading any row.
  EXPECT_EQ(find_command(CommandList(), "deploy"), std::nullopt);
}

TEST(CliDefinition, ACommandWithMoreFlagsThanTheScanRecordsIsAFaultOfTheTable) {
  // Builds 65 flags, one above the limit. They all share the name "x", which is no obstacle here
  // because command_definition checks the count and not the names.
  const std::vector<FlagSpec> many(k_most_declared_flags + 1, FlagSpec{'\0', "x", "x"});
  const CommandSpec command{"many", "Too many flags", many};
  EXPECT_THROW((void)command_definition(command), std::length_error);
  // The first 64 of the same flags sit exactly on the limit and must pass, which pins the
  // comparison as greater than, not greater or equal.
  const CommandSpec enough{"enough", "As many as fit",
                           std::span<const FlagSpec>(many).first(k_most_declared_flags)};
  EXPECT_NO_THROW((void)command_definition(enough));
}

TEST(CliDefinition, OnlyTheLastPositionalTakesMoreThanOne) {
  for (const Arity arity : {Arity::OneOrMore, Arity::ZeroOrMore, Arity::Remainder}) {
    // B has no arity given and so defaults to One. The many-valued A is then not last, which the
    // first check over the positionals rejects.
    const std::array<PositionalSpec, 2> first_many = {{{"A", "a", arity}, {"B", "b"}}};
    EXPECT_THROW((void)command_definition(CommandSpec{"bad", "Bad", {}, {}, first_many}),
                 std::logic_error)
        << static_cast<int>(arity);
    // The same arity in the last place is accepted, so it is the position that is at fault and not
    // the arity itself.
    const std::array<PositionalSpec, 2> last_many = {{{"A", "a"}, {"B", "b", arity}}};
    EXPECT_NO_THROW((void)command_definition(CommandSpec{"good", "Good", {}, {}, last_many}))
        << static_cast<int>(arity);
  }
}

// The slots fill in order, so a positional that may be left out and is followed by one that
// must be given could never be left out.
TEST(CliDefinition, NoRequiredPositionalFollowsAnOptionalOne) {
  const PositionalSpec one{"A", "a", Arity::One};
  const PositionalSpec optional{"B", "b", Arity::Optional};
  const PositionalSpec one_or_more{"C", "c", Arity::OneOrMore};
  const PositionalSpec zero_or_more{"D", "d", Arity::ZeroOrMore};
  const PositionalSpec remainder{"R", "r", Arity::Remainder};
  struct Row {
    const char* shape;
    std::vector<PositionalSpec> positionals;
    bool fault;
  };
  // In each faulty row the positional that takes many, if there is one, stands last, so the check
  // on many-valued positionals passes and the throw comes from the ordering check.
  const Row rows[] = {
      {"[B] <A>", {optional, one}, true},
      {"[B] <C>...", {optional, one_or_more}, true},
      {"[B] [B] <A>", {optional, optional, one}, true},
      {"<A> [B] <A>", {one, optional, one}, true},
      {"<A> [B]", {one, optional}, false},
      {"[B] [B]", {optional, optional}, false},
      {"[B] [D]...", {optional, zero_or_more}, false},
      {"[B] [R]... (a remainder)", {optional, remainder}, false},
      {"<A> <A> <C>...", {one, one, one_or_more}, false},
  };
  for (const Row& row : rows) {
    // The spec only views row.positionals; the vector belongs to the table and outlives the call.
    const CommandSpec command{"shaped", "Shaped", {}, {}, row.positionals};
    if (row.fault) {
      EXPECT_THROW((void)command_definition(command), std::logic_error) << row.shape;
    } else {
      EXPECT_NO_THROW((void)command_definition(command)) << row.shape;
    }
  }
}

}  // namespace
}  // namespace tarvel::cli
