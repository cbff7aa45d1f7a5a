// Tasks that run beside the one that started them, and end with it.
//
// A `TaskScope<T>` holds tasks of type `Task<Result<T, Failure>>`. `co_await
// scope.spawn(task)` starts one: the loop polls it on its own from then on (ready_list.h),
// with its own waker, whatever the task that spawned it awaits meanwhile; it completes with
// the task's number (0, 1, ... in the order they were spawned). With a limit on how many may
// run at once, a spawn waits while the scope is full.
//
// `co_await scope.next()` completes with the next task to finish and its outcome, in the
// order they finished, over a set that may grow while it waits (another task may spawn into
// the scope); it completes with nothing once the scope holds no task, running or finished.
// `co_await scope.join()` waits until no task runs, and completes with the scope's failure
// or with `Joined`; it takes the outcomes `next` has not, as they come, so a scope that is
// only joined keeps none of them for long.
//
// The first task that completes with a failure cancels the rest: each is destroyed at its
// suspension point, as a race destroys its loser, and so lets go of what it waited on. The
// scope takes no task after that (a spawn completes with nothing and destroys the task it
// was given), and the failure is the scope's: `next` hands it out in its turn, and `join`
// completes with it unless `next` has done so. Destroying the scope destroys every task it
// holds the same way; a scope made in a command (`CommandIo::scope`) therefore never
// outlives the command, and when a termination signal cuts the command short its tasks go
// with it, while the children they started are ended by the frame as any other
// (children/ending.h).
//
// A scope stays where it is made (its tasks point back at it) and must end before the loop
// that polls its tasks; a spawn, next or join may be moved before it is first polled, so
// each can go into a race (first_of.h). An exception thrown inside a task of a scope (an
// internal fault) comes out of the loop. Everything here runs on the one event-loop thread.
//
//   TaskScope<Done> scope = context.scope<Done>(8);  // at most 8 at once
//   for (const std::string& line : lines) co_await scope.spawn(handle(context, line));
//   Result<Joined, Failure> all = co_await scope.join();
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <utility>

#include "event_loop/context.h"
#include "event_loop/ready_list.h"
#include "event_loop/task.h"
#include "io/failure.h"
#include "io/internal_fault.h"
#include "io/result.h"

namespace tarvel {

// What a task that gives nothing but success or failure completes with.
struct Done {};
// What `join` completes with when no task of the scope failed.
struct Joined {};

namespace detail {

// A task or a scope operation waiting for the scope to change: a task to finish, a place to
// free up. Every change wakes all of them; each registers again if it still waits.
class ScopeWaiter {
 public:
  ScopeWaiter() = default;
  ScopeWaiter(ScopeWaiter&& other) noexcept { take_place_of(other); }
  ScopeWaiter& operator=(ScopeWaiter&&) = delete;
  ScopeWaiter(const ScopeWaiter&) = delete;
  ScopeWaiter& operator=(const ScopeWaiter&) = delete;
  ~ScopeWaiter() { unlink(); }

  // Waits on `list` (a sentinel) with `waker`.
  void wait_on(ScopeWaiter& list, Waker waker) noexcept {
    waker_ = waker;
    if (next_ != nullptr) return;
    next_ = &list;
    previous_ = list.previous_;
    list.previous_->next_ = this;
    list.previous_ = this;
  }
  void unlink() noexcept {
    if (next_ == nullptr) return;
    previous_->next_ = next_;
    next_->previous_ = previous_;
    next_ = previous_ = nullptr;
  }

  // For the sentinel of a list.
  void make_empty_list() noexcept { next_ = previous_ = this; }
  // Wakes and lets go of every waiter on the list this sentinel heads.
  void wake_all() noexcept {
    while (next_ != this) {
      ScopeWaiter* first = next_;
      first->unlink();
      first->waker_.wake();
    }
  }

 private:
  void take_place_of(ScopeWaiter& other) noexcept {
    if (other.next_ == nullptr) return;
    waker_ = other.waker_;
    next_ = other.next_;
    previous_ = other.previous_;
    previous_->next_ = this;
    next_->previous_ = this;
    other.next_ = other.previous_ = nullptr;
  }

  Waker waker_;
  ScopeWaiter* previous_ = nullptr;
  ScopeWaiter* next_ = nullptr;
};

[[noreturn]] void spawned_outside_a_loop();

}  // namespace detail

template <class T>
class TaskScope {
 public:
  using Outcome = Result<T, Failure>;
  static constexpr std::size_t k_unlimited = std::numeric_limits<std::size_t>::max();

  // A task that finished: its number and its outcome.
  struct Finished {
    std::uint64_t task;
    Outcome outcome;
  };

  // At most `limit` tasks run at once (at least one).
  explicit TaskScope(std::size_t limit = k_unlimited) noexcept : limit_(limit == 0 ? 1 : limit) {
    waiters_.make_empty_list();
  }
  TaskScope(const TaskScope&) = delete;
  TaskScope& operator=(const TaskScope&) = delete;
  TaskScope(TaskScope&&) = delete;
  TaskScope& operator=(TaskScope&&) = delete;
  ~TaskScope() {
    cancel_running();
    waiters_.wake_all();
  }

  class [[nodiscard]] Spawn {
   public:
    Spawn(TaskScope& scope, Task<Outcome> task) noexcept : scope_(&scope), task_(std::move(task)) {}
    Spawn(Spawn&&) noexcept = default;
    Spawn& operator=(Spawn&&) = delete;
    Spawn(const Spawn&) = delete;
    Spawn& operator=(const Spawn&) = delete;
    ~Spawn() = default;

    // The task's number, or nothing when the scope has failed (the task is destroyed then).
    Poll<std::optional<std::uint64_t>> poll(Context& cx) {
      if (!task_) raise_internal_fault("a finished spawn was polled");
      if (scope_->failed_) {
        task_.reset();
        return Poll<std::optional<std::uint64_t>>(std::in_place, std::nullopt);
      }
      if (scope_->running_ >= scope_->limit_) {
        waiting_.wait_on(scope_->waiters_, cx.waker);
        return std::nullopt;
      }
      waiting_.unlink();
      if (cx.ready == nullptr) detail::spawned_outside_a_loop();
      std::uint64_t number = scope_->start(*cx.ready, std::move(*task_));
      task_.reset();
      return Poll<std::optional<std::uint64_t>>(std::in_place, number);
    }

   private:
    TaskScope* scope_;
    std::optional<Task<Outcome>> task_;
    detail::ScopeWaiter waiting_;
  };

  class [[nodiscard]] Next {
   public:
    explicit Next(TaskScope& scope) noexcept : scope_(&scope) {}

    Poll<std::optional<Finished>> poll(Context& cx) {
      if (!scope_->finished_.empty()) {
        waiting_.unlink();
        Finished first = std::move(scope_->finished_.front());
        scope_->finished_.pop_front();
        return Poll<std::optional<Finished>>(std::in_place, std::move(first));
      }
      if (scope_->running_ == 0) {
        waiting_.unlink();
        return Poll<std::optional<Finished>>(std::in_place, std::nullopt);
      }
      waiting_.wait_on(scope_->waiters_, cx.waker);
      return std::nullopt;
    }

   private:
    TaskScope* scope_;
    detail::ScopeWaiter waiting_;
  };

  class [[nodiscard]] Join {
   public:
    explicit Join(TaskScope& scope) noexcept : scope_(&scope) {}

    Poll<Result<Joined, Failure>> poll(Context& cx) {
      // Successes are dropped as they come; a failure waits for the end.
      std::optional<Failure> failure;
      for (Finished& finished : scope_->finished_) {
        if (!finished.outcome.ok() && !failure)
          failure.emplace(std::move(finished.outcome).error());
      }
      scope_->finished_.clear();
      if (failure) scope_->held_failure_ = std::move(failure);
      if (scope_->running_ != 0) {
        waiting_.wait_on(scope_->waiters_, cx.waker);
        return std::nullopt;
      }
      waiting_.unlink();
      if (scope_->held_failure_) {
        Failure failed = std::move(*scope_->held_failure_);
        scope_->held_failure_.reset();
        return Result<Joined, Failure>(Err{std::move(failed)});
      }
      return Result<Joined, Failure>(Joined{});
    }

   private:
    TaskScope* scope_;
    detail::ScopeWaiter waiting_;
  };

  // Starts `task` once the scope has room; `co_await` it.
  [[nodiscard]] Spawn spawn(Task<Outcome> task) noexcept { return Spawn(*this, std::move(task)); }
  // The next task to finish; `co_await` it.
  [[nodiscard]] Next next() noexcept { return Next(*this); }
  // The end of every task; `co_await` it.
  [[nodiscard]] Join join() noexcept { return Join(*this); }

  // How many run now, and at most.
  [[nodiscard]] std::size_t running() const noexcept { return running_; }
  [[nodiscard]] std::size_t limit() const noexcept { return limit_; }
  // Whether a task failed, so that the rest were cancelled and no task is taken any more.
  [[nodiscard]] bool failed() const noexcept { return failed_; }
  // Cancels every running task, as a failure would, but fails nothing: each is destroyed at
  // its suspension point and never finishes. The scope still takes new tasks.
  void cancel() noexcept {
    cancel_running();
    waiters_.wake_all();
  }

 private:
  class Member final : public Runnable {
   public:
    Member(ReadyList& list, TaskScope& scope, Task<Outcome> task, std::uint64_t number)
        : Runnable(list), scope_(&scope), task_(std::move(task)), number_(number) {}
    ~Member() override = default;

    void run(Context& cx) override {
      Poll<Outcome> outcome = task_.poll(cx);
      // Nothing of this member is touched once the scope has it back: it is destroyed then.
      if (outcome) scope_->finish(*this, std::move(*outcome));
    }

   private:
    friend class TaskScope;
    TaskScope* scope_;
    Task<Outcome> task_;
    std::uint64_t number_;
    Member* previous_ = nullptr;  // among the scope's running tasks
    Member* next_ = nullptr;
  };

  std::uint64_t start(ReadyList& list, Task<Outcome> task) {
    auto* member = new Member(list, *this, std::move(task), next_number_++);
    member->previous_ = last_;
    if (last_ != nullptr) {
      last_->next_ = member;
    } else {
      first_ = member;
    }
    last_ = member;
    ++running_;
    list.schedule(*member);
    return member->number_;
  }

  void unlink(Member& member) noexcept {
    if (member.previous_ != nullptr) {
      member.previous_->next_ = member.next_;
    } else {
      first_ = member.next_;
    }
    if (member.next_ != nullptr) {
      member.next_->previous_ = member.previous_;
    } else {
      last_ = member.previous_;
    }
    --running_;
  }

  void finish(Member& member, Outcome outcome) {
    unlink(member);
    const bool failure = !outcome.ok();
    finished_.push_back(Finished{member.number_, std::move(outcome)});
    delete &member;
    if (failure && !failed_) {
      failed_ = true;
      cancel_running();
    }
    waiters_.wake_all();
  }

  void cancel_running() noexcept {
    while (first_ != nullptr) {
      Member* member = first_;
      unlink(*member);
      delete member;
    }
  }

  std::size_t limit_;
  std::size_t running_ = 0;
  std::uint64_t next_number_ = 0;
  Member* first_ = nullptr;
  Member* last_ = nullptr;
  detail::ScopeWaiter waiters_;
  std::deque<Finished> finished_;
  std::optional<Failure> held_failure_;  // taken from the outcomes by a join still waiting
  bool failed_ = false;
};

}  // namespace tarvel
