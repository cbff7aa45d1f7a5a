// A directory of its own for one test, removed with everything in it when it ends, whoever
// made what it holds (the test, the code under test, a child).
//
// It lies under $TMPDIR when that is short, else under /tmp: a Unix socket's path must fit
// in about a hundred bytes. mkdtemp gives each one a fresh name, so tests running at once
// never share a path.
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace tarvel::testing {

class ScratchDirectory {
 public:
  ScratchDirectory() {
    const char* base = std::getenv("TMPDIR");
    if (base == nullptr || *base == '\0' || std::strlen(base) > 40) base = "/tmp";
    std::string pattern = std::string(base) + "/tarvel-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) fail("mkdtemp " + pattern);
    path_ = pattern;
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  ~ScratchDirectory() {
    // Depth first and without following links: contents before their directory, and a link
    // to elsewhere is removed, never what it names.
    (void)::nftw(
        path_.c_str(),
        [](const char* path, const struct stat*, int, FTW*) {
          (void)std::remove(path);
          return 0;
        },
        16, FTW_DEPTH | FTW_PHYS);
  }

  [[nodiscard]] const std::string& path() const noexcept { return path_; }
  // The path `name` would have in the directory; nothing is made.
  [[nodiscard]] std::string path_of(const std::string& name) const { return path_ + "/" + name; }

  // A regular file holding `bytes`.
  std::string file(const std::string& name, const std::string& bytes) const {
    std::string made = path_of(name);
    write_file(made, bytes);
    return made;
  }
  std::string fifo(const std::string& name) const {
    std::string made = path_of(name);
    if (::mkfifo(made.c_str(), 0600) != 0) fail("mkfifo " + made);
    return made;
  }
  std::string directory(const std::string& name) const {
    std::string made = path_of(name);
    if (::mkdir(made.c_str(), 0700) != 0) fail("mkdir " + made);
    return made;
  }

  // Creates or truncates `path` and writes every byte, going on after short counts.
  static void write_file(const std::string& path, const std::string& bytes) {
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (descriptor < 0) fail("open " + path);
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t count = ::write(descriptor, bytes.data() + done, bytes.size() - done);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) {
        const int error = errno;
        ::close(descriptor);
        errno = error;
        fail("write " + path);
      }
      done += static_cast<std::size_t>(count);
    }
    ::close(descriptor);
  }

 private:
  [[noreturn]] static void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
  }

  std::string path_;
};

}  // namespace tarvel::testing
