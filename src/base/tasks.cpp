/*
 * Runs the pool's queue. enqueue adds a job under mutex_ and wakes one worker; work loops taking
 * jobs from the front; shutdown sets stopping_, takes the queue and joins. Jobs run outside the
 * lock, so a blocking job holds only its own worker.
 */
#include "base/tasks.h"

#include <stdexcept>

namespace kivo::base {

TaskPool::TaskPool(std::size_t workers) : worker_count_(workers) {
  if (workers == 0) throw std::invalid_argument("TaskPool needs at least one worker");
  workers_.reserve(workers);
  // Each worker captures this, so the pool must outlive its threads; the destructor's shutdown
  // joins them before any member is destroyed.
  for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
}

TaskPool::~TaskPool() { shutdown(); }

void TaskPool::enqueue(Job job) {
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      queue_.push_back(std::move(job));
      wake_.notify_one();
      return;
    }
  }
  // Refused after shutdown: destroying the job breaks its promise, outside the lock.
}

void TaskPool::shutdown() {
  std::deque<Job> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Swapping empties queue_ under the lock, so a worker woken next sees stopping_ with nothing
    // left to take.
    dropped.swap(queue_);
  }
  wake_.notify_all();
  // Destroyed without running: each future becomes ready with broken_promise.
  dropped.clear();
  for (auto& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
}

void TaskPool::work() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // stopping_ is checked before the queue, so a woken worker exits at once instead of taking
      // another job.
      if (stopping_) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    job();
  }
}

void BackgroundLoop::stop_and_join() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace kivo::base
