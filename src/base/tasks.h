// The task runtime: a pool of worker threads for the program's blocking commands, and
// background loops that run on their own thread until asked to stop.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace kivo::base {

// A fixed number of worker threads taking tasks in submission order. A task may block for as
// long as it needs (network requests, outside programs); it then holds its worker.
//
// A task that throws stores the exception in its future (get() rethrows it); the worker goes on.
//
// Shutdown (shutdown() or the destructor), deterministically:
//   - tasks already running are allowed to finish; shutdown waits for them and joins every worker;
//   - tasks still queued are destroyed without running: their futures become ready with
//     std::future_error (std::future_errc::broken_promise);
//   - a task submitted after shutdown began is destroyed the same way at once.
// So every future handed out becomes ready: with the value, the task's exception, or
// broken_promise. None is left waiting forever.
class TaskPool {
 public:
  // workers must be at least 1 (std::invalid_argument otherwise).
  explicit TaskPool(std::size_t workers);
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;
  ~TaskPool();

  template <class F>
  auto submit(F&& f) -> std::future<std::invoke_result_t<std::decay_t<F>>> {
    using R = std::invoke_result_t<std::decay_t<F>>;
    std::packaged_task<R()> task(std::forward<F>(f));
    auto future = task.get_future();
    enqueue([t = std::move(task)]() mutable { t(); });
    return future;
  }

  // Stops taking tasks, drops the queued ones and joins the workers (see above). Idempotent;
  // must not be called from one of this pool's own tasks.
  void shutdown();

  std::size_t worker_count() const noexcept { return worker_count_; }

 private:
  using Job = std::move_only_function<void()>;

  void enqueue(Job job);
  void work();

  std::size_t worker_count_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

// A callable run once on its own thread with a stop token; the callable is the loop and returns
// when the token asks it to (Clock::sleep_unless_stopped wakes on the token). The destructor
// requests the stop and joins.
class BackgroundLoop {
 public:
  template <class F>
    requires std::is_invocable_v<std::decay_t<F>, std::stop_token>
  explicit BackgroundLoop(F&& body) : thread_(std::forward<F>(body)) {}

  BackgroundLoop(BackgroundLoop&&) noexcept = default;
  BackgroundLoop& operator=(BackgroundLoop&&) noexcept = default;
  ~BackgroundLoop() = default;  // std::jthread: request_stop(), then join()

  void request_stop() noexcept { thread_.request_stop(); }
  bool stop_requested() const noexcept { return thread_.get_stop_token().stop_requested(); }
  std::stop_token stop_token() const noexcept { return thread_.get_stop_token(); }
  // Requests the stop and waits for the body to return. Idempotent.
  void stop_and_join();

 private:
  std::jthread thread_;
};

}  // namespace kivo::base
