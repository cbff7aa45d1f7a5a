/*
 * Opens a path without blocking and hands the descriptor to the stream table, resuming across
 * polls where it left off. An engaged `retry_` means the open was refused and is tried again once
 * the sleep ends; an engaged `source_` means `opened_` already holds the FIFO and only its
 * readiness is awaited. With neither, `poll` goes straight to an attempt.
 */
#include "files/open_path.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "event_loop/fairness.h"
#include "event_loop/system_calls.h"

namespace tarvel {
namespace {

constexpr StaticText k_nul_in_path = "the path holds a NUL byte";
constexpr mode_t k_new_file_mode = 0666;

int flags_for(OpenFor mode) noexcept {
  switch (mode) {
    case OpenFor::Read:
      return O_RDONLY;
    case OpenFor::WriteExisting:
      return O_WRONLY;
    case OpenFor::Append:
      return O_WRONLY | O_APPEND | O_CREAT;
    case OpenFor::CreateOrTruncate:
      return O_WRONLY | O_CREAT | O_TRUNC;
    case OpenFor::CreateNew:
      return O_WRONLY | O_CREAT | O_EXCL;
  }
  return O_RDONLY;
}

// `stat` follows symbolic links, as the open does. When it fails the answer is no, and the caller
// reports its ENXIO.
bool names_fifo(const std::string& path) noexcept {
  struct stat status = {};
  return ::stat(path.c_str(), &status) == 0 && S_ISFIFO(status.st_mode);
}

}  // namespace

Poll<Result<OwnedDescriptor, IoError>> OpenPath::poll(Context& cx) {
  if (retry_) {
    if (!retry_->poll(cx)) return std::nullopt;
    retry_.reset();
  }
  if (source_) return wait_for_writer(cx);
  return try_open(cx);
}

Poll<OpenPath::Opened> OpenPath::try_open(Context& cx) {
  if (path_.find('\0') != std::string::npos) return Opened(Err{IoError::fixed(k_nul_in_path)});
  // An open that never waits counts as any call does, so a command opening file after file
  // still lets the loop take its turns.
  if (Fairness::yields(cx)) return std::nullopt;
  const int flags = flags_for(mode_) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  for (;;) {
    const int number = system_calls().open_path(path_.c_str(), flags, k_new_file_mode);
    if (number >= 0) {
      opened_ = OwnedDescriptor(number, streams_);
      break;
    }
    // Saved at once, because the `stat` in names_fifo can overwrite errno.
    const int error = errno;
    if (error == EINTR) continue;
    if (error == ENXIO && mode_ != OpenFor::Read && names_fifo(path_)) {
      // The waits run 1, 2, 4, 8, 16, 32, 64 and then 100 ms. The new sleep is polled right away,
      // because returning without that would leave no timer to wake the task.
      retry_.emplace(backoff_.next());
      if (!retry_->poll(cx)) return std::nullopt;
      retry_.reset();
      continue;
    }
    return Opened(Err{IoError::from_os_error(error)});
  }
  Fairness::count(cx);
  struct stat status = {};
  if (::fstat(opened_.descriptor().number, &status) != 0) {
    // Taken before the close, which can change errno.
    const IoError error = IoError::last_os_error();
    opened_.close();
    return Opened(Err{error});
  }
  if (S_ISFIFO(status.st_mode) && mode_ == OpenFor::Read) return wait_for_writer(cx);
  return completed();
}

Poll<OpenPath::Opened> OpenPath::wait_for_writer(Context& cx) {
  if (!source_) {
    Result<IoSource, IoError> made = IoSource::watch_now(cx, opened_.descriptor());
    if (!made.ok()) {
      opened_.close();
      return Opened(Err{made.error()});
    }
    source_.emplace(std::move(made).value());
    wait_.emplace(source_->readable());
  }
  if (!wait_->poll(cx)) return std::nullopt;
  // Its stream registers the descriptor afresh, and is told at once that it is ready.
  wait_.reset();
  // The registration ends before completed() gives the descriptor to its new owner.
  source_.reset();
  return completed();
}

OpenPath::Opened OpenPath::completed() { return Opened(streams_->adopt(opened_.release())); }

}  // namespace tarvel
