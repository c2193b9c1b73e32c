/*
 * A mutex-guarded queue of tasks for the UI thread, with the open flag and the UI thread's id
 * beside it. Only a post into an empty queue calls wake, because one run_pending() drains
 * everything queued until then.
 */
#include "platform/ui_inbox.h"

namespace kivo::platform {

UiInbox::UiInbox(std::function<void()> wake) : wake_(std::move(wake)) {}

void UiInbox::open() {
  std::lock_guard lock(mutex_);
  open_ = true;
  ui_thread_ = std::this_thread::get_id();
}

void UiInbox::close() {
  std::deque<UiTask> dropped;
  {
    std::lock_guard lock(mutex_);
    open_ = false;
    dropped.swap(tasks_);
  }
  // Destroyed outside the lock: a dropped task may hold things whose destructors post again.
}

bool UiInbox::post(UiTask task) {
  bool was_empty = false;
  {
    std::lock_guard lock(mutex_);
    if (!open_) {
      return false;
    }
    was_empty = tasks_.empty();
    tasks_.push_back(std::move(task));
  }
  // Waking only on the empty-to-non-empty step is enough: a wake already owed will run this task
  // too.
  if (was_empty) {
    wake_();
  }
  return true;
}

void UiInbox::run_pending() {
  std::deque<UiTask> batch;
  {
    std::lock_guard lock(mutex_);
    // Swapping the queue out lets the tasks run without the lock. A task posted meanwhile finds
    // the queue empty, so it wakes again and waits for the next run.
    batch.swap(tasks_);
  }
  for (auto& task : batch) {
    task();
  }
}

bool UiInbox::has_pending() const {
  std::lock_guard lock(mutex_);
  return !tasks_.empty();
}

bool UiInbox::is_open() const {
  std::lock_guard lock(mutex_);
  return open_;
}

bool UiInbox::on_ui_thread() const {
  std::lock_guard lock(mutex_);
  return ui_thread_ == std::this_thread::get_id();
}

}  // namespace kivo::platform
