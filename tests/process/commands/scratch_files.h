// Files for the process tests of the commands that read them (made in a ScratchDirectory):
// large deterministic inputs, the reference tools run as the
// program is, and a comparison of two outputs that names the first byte where they differ.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "child.h"
#include "support/scratch_directory.h"

namespace tarvel::process_test {

using testing::ScratchDirectory;

// The same bytes on every run: xorshift64*, from a fixed seed.
class Deterministic {
 public:
  explicit Deterministic(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1DULL;
  }
  std::size_t below(std::size_t bound) { return static_cast<std::size_t>(next() % bound); }

 private:
  std::uint64_t state_;
};

// `size` bytes of text: lines of zero to fifteen words, some with tabs, the last one
// without its line feed. A few of the words hold "tarvel". Lines are drawn from a pool, so
// that making a hundred megabytes takes a blink even in a debug build.
inline std::string text_of(std::size_t size) {
  static const char* const k_words[] = {"alpha", "beta",   "gamma", "delta",  "table", "about",
                                        "x",     "tarvel", "line",  "\tword", "zz",    "tarvels"};
  Deterministic random(0x7461727665ULL);
  std::vector<std::string> pool(4096);
  for (std::string& line : pool) {
    const std::size_t words = random.below(16);
    for (std::size_t word = 0; word < words; ++word) {
      if (word > 0) line.push_back(' ');
      line.append(k_words[random.below(sizeof k_words / sizeof k_words[0])]);
    }
    line.push_back('\n');
  }
  std::string text;
  text.reserve(size + 128);
  while (text.size() < size) text.append(pool[random.below(pool.size())]);
  text.resize(size);
  if (text.back() == '\n') text.back() = 'z';
  return text;
}

// `size` bytes of any value, NUL and line feed among them.
inline std::string random_bytes_of(std::size_t size) {
  Deterministic random(0x6279746573ULL);
  std::string bytes(size, '\0');
  for (std::size_t at = 0; at < size; at += 8) {
    const std::uint64_t word = random.next();
    std::memcpy(bytes.data() + at, &word, size - at < 8 ? size - at : 8);
  }
  return bytes;
}

// A tool of the system, run as the program is run: the C locale, standard output into a
// file. Empty when the system has no such tool.
inline std::string system_tool(const std::string& name) {
  for (const char* directory : {"/usr/bin/", "/bin/"}) {
    std::string path = directory + name;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

inline Ending run_into(Spawn spawn, const std::string& output_path) {
  ScratchDirectory::write_file(output_path, "");
  spawn.out = Slot::file(output_path);
  return run(spawn).ending;
}

inline Spawn tool(const std::string& binary, const std::vector<std::string>& arguments) {
  Spawn spawn;
  spawn.binary = binary;
  spawn.argv = arguments;
  spawn.environment = {"LC_ALL=C"};
  return spawn;
}

inline std::string read_file(const std::string& path) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) throw std::runtime_error("open " + path);
  const Fd owned(descriptor);
  return read_to_end(owned);
}

// Empty when both files hold the same bytes; else where they first differ.
inline std::string first_difference(const std::string& ours, const std::string& theirs) {
  const std::string a = read_file(ours);
  const std::string b = read_file(theirs);
  if (a == b) return {};
  const auto at = static_cast<std::size_t>(
      std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin());
  const std::size_t from = at < 16 ? 0 : at - 16;
  return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) +
         ", first difference at byte " + std::to_string(at) + ": ours " +
         escaped(a.substr(from, 48)) + ", theirs " + escaped(b.substr(from, 48));
}

}  // namespace tarvel::process_test
