// Coroutine operations that are driven by polls.
//
// A `Task<T>` is a lazily started coroutine with a `poll(Context&)` method, so it can be
// raced, nested and run by the event loop like any hand-written pollable. Inside a task,
// `co_await` takes any pollable (anything with `Poll<R> poll(Context&)`, a task included)
// and yields its result; while the awaited thing is pending the task is pending, and
// polling the task polls it again with the same context.
//
// Destroying a task that has not finished destroys its coroutine frame at the suspension point, and
// with it the awaited operation, which deregisters whatever it was waiting on. That is how
// a command run is cut short by a termination signal. An exception thrown inside a task
// (an internal fault) comes out of the `poll` that was running it.
//
// `co_await current_context()` gives the task the context of the poll that is running it,
// without suspending: the way to the loop's reactor and signal facility. It is valid only
// until the task next suspends, since a later poll may bring another context.
#pragma once

#include <concepts>
#include <coroutine>
#include <cstddef>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include "event_loop/context.h"
#include "event_loop/coroutine_arena.h"
#include "io/internal_fault.h"

namespace tarvel {

template <class P>
concept Pollable = requires(P& pollable, Context& cx) {
  pollable.poll(cx).has_value();
};

template <Pollable P>
using PollResult = typename std::remove_cvref_t<decltype(std::declval<P&>().poll(
    std::declval<Context&>()))>::value_type;

struct CurrentContext {};
[[nodiscard]] constexpr CurrentContext current_context() noexcept { return {}; }

namespace detail {

// The type-erased operation a suspended task waits on.
struct AwaitedOperation {
  bool (*poll)(void* awaiter, Context& cx) = nullptr;
  void* awaiter = nullptr;
};

struct TaskPromiseBase {
  Context* context = nullptr;
  AwaitedOperation awaited;
  std::exception_ptr exception;

  static void* operator new(std::size_t size) { return allocate_coroutine_frame(size); }
  static void operator delete(void* frame, std::size_t size) noexcept {
    free_coroutine_frame(frame, size);
  }

  std::suspend_always initial_suspend() noexcept { return {}; }
  std::suspend_always final_suspend() noexcept { return {}; }
  void unhandled_exception() noexcept { exception = std::current_exception(); }

  auto await_transform(CurrentContext) noexcept {
    struct Awaiter {
      Context* cx;
      bool await_ready() const noexcept { return true; }
      void await_suspend(std::coroutine_handle<>) const noexcept {}
      Context& await_resume() const noexcept { return *cx; }
    };
    return Awaiter{context};
  }
};

template <class P>
class PollAwaiter {
 public:
  PollAwaiter(TaskPromiseBase& promise, std::remove_reference_t<P>& pollable)
      : promise_(promise), pollable_(pollable) {}

  // Polls at once: an operation that is ready does not cost a suspension.
  bool await_ready() { return try_poll(*promise_.context); }
  void await_suspend(std::coroutine_handle<>) noexcept {
    promise_.awaited = {
        [](void* self, Context& cx) { return static_cast<PollAwaiter*>(self)->try_poll(cx); },
        this};
  }
  PollResult<P> await_resume() { return std::move(*result_); }

 private:
  bool try_poll(Context& cx) {
    result_ = pollable_.poll(cx);
    return result_.has_value();
  }

  TaskPromiseBase& promise_;
  // Awaited in place: a temporary in a co_await expression lives in the frame until the
  // expression ends, which is after the task has resumed.
  std::remove_reference_t<P>& pollable_;
  std::optional<PollResult<P>> result_;
};

}  // namespace detail

template <class T>
class [[nodiscard]] Task {
 public:
  struct promise_type : detail::TaskPromiseBase {
    std::optional<T> result;

    Task get_return_object() {
      return Task(std::coroutine_handle<promise_type>::from_promise(*this));
    }
    template <class U>
    requires std::convertible_to<U&&, T>
    void return_value(U&& value) { result.emplace(std::forward<U>(value)); }
    using TaskPromiseBase::await_transform;
    template <Pollable P>
    auto await_transform(P&& pollable) {
      return detail::PollAwaiter<P>(*this, pollable);
    }
  };

  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      release();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { release(); }

  // Starts the coroutine on the first call and resumes it afterwards once what it waits
  // on is ready. Returns the result once, when the coroutine has finished.
  Poll<T> poll(Context& cx) {
    if (!handle_ || handle_.done()) raise_internal_fault("a finished task was polled");
    promise_type& promise = handle_.promise();
    if (promise.awaited.poll != nullptr) {
      promise.context = &cx;
      const bool ready = promise.awaited.poll(promise.awaited.awaiter, cx);
      promise.context = nullptr;
      if (!ready) return std::nullopt;
    }
    promise.awaited = {};
    promise.context = &cx;
    handle_.resume();
    promise.context = nullptr;
    if (promise.exception) std::rethrow_exception(std::exchange(promise.exception, nullptr));
    if (!handle_.done()) return std::nullopt;
    return std::move(promise.result);
  }

 private:
  explicit Task(std::coroutine_handle<promise_type> handle) : handle_(handle) {}

  void release() noexcept {
    if (handle_) handle_.destroy();
    handle_ = {};
  }

  std::coroutine_handle<promise_type> handle_;
};

}  // namespace tarvel
