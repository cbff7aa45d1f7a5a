// `grep` of tarvel_example_commands, seen from outside: the lines it prints are the ones the
// system's fixed-string search prints (in the C locale, every input taken as text), byte for
// byte, with the "FILE:" prefix once two or more inputs are given; no match is a success
// with nothing printed; a file that fails ends the run after what came before it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child.h"
#include "commands/scratch_files.h"
#include "support/expected_texts.h"

namespace tarvel::process_test {
namespace {

using namespace ::tarvel::testing;

// Empty when the system has no such tool. The tests that compare against it then skip, while the
// two with fixed expectations run regardless.
const std::string k_grep = system_tool("grep");

// The system's search as this one behaves: fixed strings, every input as text.
Spawn reference(const std::string& pattern, const std::vector<std::string>& files) {
  // -a makes the tool print matching lines from binary input instead of a notice that the file
  // matches, and "--" keeps a pattern such as "-x" from being read as an option.
  std::vector<std::string> arguments = {"grep", "-F", "-a", "--", pattern};
  arguments.insert(arguments.end(), files.begin(), files.end());
  return tool(k_grep, arguments);
}

// Adds no "--" of its own, so a caller whose pattern starts with a hyphen has to insert one.
Spawn ours(const std::string& pattern, const std::vector<std::string>& files) {
  std::vector<std::string> arguments = {"grep", pattern};
  arguments.insert(arguments.end(), files.begin(), files.end());
  return example(arguments);
}

TEST(ProcessGrep, PrintsTheLinesTheSystemsFixedStringSearchPrints) {
  if (k_grep.empty()) GTEST_SKIP() << "no grep on this system";
  ScratchDirectory directory;
  // The last line, "pineapple", has no line feed and holds both "apple" and "a", so the output for
  // an unterminated match is compared too.
  const std::string fruit = directory.file("fruit", "apple\nbanana\ncherry\npineapple");
  // The explicit length carries the string past its NUL. The literal is split because "\x02ab"
  // would be read as a single hex escape.
  const std::string bytes = directory.file("bytes", std::string("caf\xe9\n\x01\x02"
                                                                "ab\0cd\n",
                                                                12));
  // Given to every run, even those that name only files: its first line holds "apple", so reading
  // it when it was not asked for would show in the output.
  const std::string input = directory.file("input", "an apple from standard input\nnone\n");
  struct Case {
    const char* name;
    std::string pattern;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {"standard input", "apple", {}},
      {"standard input by name", "apple", {"-"}},
      {"one file, its last line without a line feed", "apple", {fruit}},
      {"two files are prefixed", "a", {fruit, bytes}},
      {"a file and standard input", "apple", {fruit, "-"}},
      {"bytes that are not text", "\xe9", {bytes}},
      {"a pattern across a NUL's neighbours", "ab", {bytes}},
      {"an empty pattern holds in every line", "", {fruit}},
      {"a hyphen leading the pattern", "-x", {fruit}},
      {"no line holds it", "kiwi", {fruit, bytes}},
  };
  for (const Case& c : cases) {
    Spawn theirs_spawn = reference(c.pattern, c.files);
    theirs_spawn.in = Slot::file(input);
    // Its ending is not compared, because the system's tool exits with 1 when nothing matches, as
    // for "kiwi", where ours must exit with 0.
    const Outcome theirs = run(theirs_spawn);
    Spawn ours_spawn = ours(c.pattern, c.files);
    // The pattern stands at index 2, after the program and "grep", so the arguments become "grep",
    // "--", "-x", then the file.
    if (!c.pattern.empty() && c.pattern[0] == '-') {
      ours_spawn.argv.insert(ours_spawn.argv.begin() + 2, "--");
    }
    ours_spawn.in = Slot::file(input);
    const Outcome outcome = run(ours_spawn);
    EXPECT_EQ(outcome.out, theirs.out) << c.name;
    EXPECT_EQ(outcome.err, "") << c.name;
    EXPECT_EQ(outcome.ending, Ending::exited(0)) << c.name << ": no match is no failure";
  }
}

// No reference run here: the system's tool takes a line feed as a separator between patterns. A
// rejected argument ends with 1 and the verdict, not with the 3 of a run that failed.
TEST(ProcessGrep, APatternWithALineFeedIsRejected) {
  const Outcome outcome = run(example({"grep", "a\nb"}));
  EXPECT_EQ(outcome.out, std::string(k_verdict));
  EXPECT_NE(outcome.err.find("no line holds a line feed"), std::string::npos) << outcome.err;
  EXPECT_EQ(outcome.ending, Ending::exited(1));
}

TEST(ProcessGrep, AFileThatFailsEndsTheRunAfterTheLinesFoundBefore) {
  ScratchDirectory directory;
  const std::string fruit = directory.file("fruit", "apple\nbanana\n");
  const std::string missing = directory.path_of("missing");
  // The same file stands on both sides of the missing one, so a run that went on would print its
  // "banana" line twice.
  const Outcome outcome = run(example({"grep", "an", fruit, missing, fruit}));
  EXPECT_EQ(outcome.out, fruit + ":banana\n" + std::string(k_failure_line));
  EXPECT_EQ(outcome.err,
            "tarvel: could not open '" + missing + "': " + c_library_error_text(ENOENT) + "\n");
  EXPECT_EQ(outcome.ending, Ending::exited(3));
}

// A hundred megabytes of text and of random bytes, alone and together (prefixed).
TEST(ProcessGrep, AHundredMegabytesMatchTheSystemsSearch) {
  if (k_grep.empty()) GTEST_SKIP() << "no grep on this system";
  ScratchDirectory directory;
  const std::size_t size = std::size_t{100} << 20;
  const std::string text = directory.file("text", text_of(size));
  const std::string random = directory.file("random", random_bytes_of(size));
  const std::string ours_path = directory.path_of("ours");
  const std::string theirs_path = directory.path_of("theirs");
  struct Case {
    const char* name;
    std::string pattern;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {"text", "tarvels", {text}},
      {"random bytes", "ab", {random}},
      {"both, prefixed", "ta", {text, random}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(run_into(ours(c.pattern, c.files), ours_path), Ending::exited(0)) << c.name;
    // Exit 0 from the system's tool also proves that the pattern occurs in the input, so two empty
    // outputs cannot pass as a match.
    ASSERT_EQ(run_into(reference(c.pattern, c.files), theirs_path), Ending::exited(0)) << c.name;
    EXPECT_EQ(first_difference(ours_path, theirs_path), "") << c.name;
  }
}

}  // namespace
}  // namespace tarvel::process_test
