// Waiting until a file changes, for a command that follows a file as it grows.
//
// `FileChanges::watch` watches the file an open descriptor refers to, whatever its name
// becomes. On Linux that is inotify (through /proc/self/fd, so the file itself, not a path),
// whose descriptor's readiness is waited for through the loop: `changed()` completes once the
// file was written, truncated, had its attributes changed, was moved or deleted since the
// last wait. Elsewhere, in the portable build, and where inotify cannot be had (its limit of
// watches or instances reached, no /proc), it is a timer: `changed()` completes every
// `k_look_every` whether or not the file changed. Either way a wait only says to look again:
// the caller reads or asks the file's size to learn what changed. A termination signal ends
// the wait as it ends any wait in the loop. An awaitable dropped while it waits (the loser
// of a race) loses nothing: what happened meanwhile is still there for the next wait.
#pragma once

#include <chrono>
#include <optional>

#include "event_loop/context.h"
#include "event_loop/descriptor.h"
#include "event_loop/io_source.h"
#include "event_loop/timers.h"
#include "io/result.h"

namespace tarvel {

class FileChanges {
 public:
  static constexpr std::chrono::milliseconds k_look_every{200};

  // Never fails: without inotify it is the timer.
  [[nodiscard]] static FileChanges watch(Descriptor file) noexcept;

  FileChanges(FileChanges&& other) noexcept;
  FileChanges& operator=(FileChanges&&) = delete;
  FileChanges(const FileChanges&) = delete;
  FileChanges& operator=(const FileChanges&) = delete;
  ~FileChanges();

  // One wait; `co_await` it. The watch must outlive it.
  class Changed {
   public:
    explicit Changed(FileChanges& changes) noexcept : changes_(&changes) {}
    Poll<IoStatus> poll(Context& cx);

   private:
    FileChanges* changes_;
    std::optional<Sleep> sleep_;
    std::optional<IoSource::Wait> wait_;
  };
  [[nodiscard]] Changed changed() noexcept { return Changed(*this); }

  // Whether the waits are inotify's, not the timer's.
  [[nodiscard]] bool notified() const noexcept { return inotify_ >= 0; }

 private:
  explicit FileChanges(int inotify) noexcept : inotify_(inotify) {}
  // Reads every event queued: true when there was one.
  [[nodiscard]] Result<bool, IoError> drain() const noexcept;

  int inotify_;
  std::optional<IoSource> source_;  // registered by the first wait
};

}  // namespace tarvel
