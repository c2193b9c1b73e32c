// The UI thread's inbox, shared by the host implementations: other threads queue tasks for the
// UI thread, and call_on_ui carries one operation there and waits for its result.
#pragma once

#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

#include "base/result.h"
#include "platform/host.h"

namespace kivo::platform {

using UiTask = std::move_only_function<void()>;

class UiInbox {
 public:
  // `wake` is called, without the inbox's lock held, when a task arrives in an empty inbox; it
  // must make the UI thread call run_pending() soon.
  explicit UiInbox(std::function<void()> wake);

  // Opens the inbox for the calling thread, which becomes the UI thread.
  void open();
  // Refuses further tasks and drops the waiting ones without running them (a caller waiting in
  // call_on_ui then fails with kHostStoppedSentence).
  void close();

  // False when the inbox is closed; the task is then dropped.
  bool post(UiTask task);
  // Runs the tasks queued so far, in order. UI thread only.
  void run_pending();
  bool has_pending() const;

  bool is_open() const;
  bool on_ui_thread() const;

 private:
  std::function<void()> wake_;
  mutable std::mutex mutex_;
  std::deque<UiTask> tasks_;
  bool open_ = false;
  std::thread::id ui_thread_;
};

// Runs work() on the UI thread and returns its result: in place when called there, otherwise
// queued and awaited. An exception thrown by work() reaches the caller.
template <class F>
auto call_on_ui(UiInbox& inbox, F work) -> std::invoke_result_t<F&> {
  using R = std::invoke_result_t<F&>;
  if (inbox.on_ui_thread()) {
    if (!inbox.is_open()) {
      return error_from_static(kHostStoppedSentence);
    }
    return work();
  }
  std::promise<R> promise;
  std::future<R> future = promise.get_future();
  const bool queued = inbox.post([promise = std::move(promise), work = std::move(work)]() mutable {
    try {
      promise.set_value(work());
    } catch (...) {
      promise.set_exception(std::current_exception());
    }
  });
  if (!queued) {
    return error_from_static(kHostStoppedSentence);
  }
  try {
    return future.get();
  } catch (const std::future_error&) {
    return error_from_static(kHostStoppedSentence);
  }
}

}  // namespace kivo::platform
