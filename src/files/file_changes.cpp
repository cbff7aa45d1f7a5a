/*
 * Tells a follower when to look at its file again, by inotify events where they can be had and by
 * a timer where not. An `inotify_` of -1 selects the timer, and Changed::poll branches on it. The
 * reactor registration belongs to FileChanges, so it serves one wait after another, while a
 * Changed holds only its own suspension.
 */
#include "files/file_changes.h"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#ifdef TARVEL_HAVE_INOTIFY
#include <sys/inotify.h>
#endif

namespace tarvel {

FileChanges FileChanges::watch([[maybe_unused]] Descriptor file) noexcept {
#ifdef TARVEL_HAVE_INOTIFY
  const int inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify < 0) return FileChanges(-1);
  const std::string path = "/proc/self/fd/" + std::to_string(file.number);
  // Unlinking a file that is still open raises no IN_DELETE_SELF until its last descriptor closes;
  // IN_ATTRIB reports it at once, because the link count changes.
  constexpr std::uint32_t k_events =
      IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVE_SELF | IN_DELETE_SELF;
  if (::inotify_add_watch(inotify, path.c_str(), k_events) < 0) {
    ::close(inotify);
    return FileChanges(-1);
  }
  return FileChanges(inotify);
#else
  return FileChanges(-1);
#endif
}

FileChanges::FileChanges(FileChanges&& other) noexcept
    : inotify_(std::exchange(other.inotify_, -1)), source_(std::move(other.source_)) {
  // Moving from an optional leaves it engaged, so it is emptied by hand.
  other.source_.reset();
}

FileChanges::~FileChanges() {
  // The registration ends while the descriptor is still open, before its number can be reused.
  source_.reset();
  if (inotify_ >= 0) ::close(inotify_);
}

Result<bool, IoError> FileChanges::drain() const noexcept {
  bool any = false;
  alignas(8) char events[4096];
  for (;;) {
    const ssize_t got = ::read(inotify_, events, sizeof events);
    if (got > 0) {
      any = true;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return Err{IoError::last_os_error()};
    return any;
  }
}

Poll<IoStatus> FileChanges::Changed::poll(Context& cx) {
  FileChanges& changes = *changes_;
  if (changes.inotify_ < 0) {
    if (!sleep_) sleep_.emplace(k_look_every);
    if (!sleep_->poll(cx)) return std::nullopt;
    sleep_.reset();
    return IoStatus{};
  }
  if (!changes.source_) {
    Result<IoSource, IoError> made = IoSource::watch_now(cx, Descriptor{changes.inotify_});
    if (!made.ok()) return IoStatus(made.error());
    changes.source_.emplace(std::move(made).value());
  }
  // A wake only leads back to reading the queue, so one that finds it empty waits again instead of
  // reporting a change.
  for (;;) {
    if (!wait_) {
      // Cleared before the queue is read, so an event that comes in between still wakes it.
      changes.source_->clear(Interest::readable);
      Result<bool, IoError> drained = changes.drain();
      if (!drained.ok()) return IoStatus(drained.error());
      if (drained.value()) return IoStatus{};
      wait_.emplace(changes.source_->readable());
    }
    if (!wait_->poll(cx)) return std::nullopt;
    wait_.reset();
  }
}

}  // namespace tarvel
