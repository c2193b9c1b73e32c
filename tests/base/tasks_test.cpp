#include "base/tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <optional>
#include <stdexcept>
#include <thread>

#include "base/manual_clock.h"

namespace kivo::base {
namespace {

using namespace std::chrono_literals;

bool is_broken_promise(std::future<int>& f) {
  try {
    f.get();
  } catch (const std::future_error& e) {
    return e.code() == std::future_errc::broken_promise;
  }
  return false;
}

TEST(TaskPool, RunsTasksAndCarriesTheirExceptions) {
  TaskPool pool(3);
  EXPECT_EQ(pool.worker_count(), 3u);
  auto value = pool.submit([] { return 42; });
  auto failing = pool.submit([]() -> int { throw std::runtime_error("lost"); });
  auto nothing = pool.submit([] {});
  EXPECT_EQ(value.get(), 42);
  EXPECT_THROW(failing.get(), std::runtime_error);
  nothing.get();
  EXPECT_EQ(pool.submit([] { return 1; }).get(), 1);  // a worker survives a throwing task
}

TEST(TaskPool, WorkersMayBlockOnEachOther) {
  TaskPool pool(2);
  std::latch both(2);
  // Each task waits for the other: only two workers running at once can finish them.
  auto a = pool.submit([&] { both.arrive_and_wait(); return 1; });
  auto b = pool.submit([&] { both.arrive_and_wait(); return 2; });
  EXPECT_EQ(a.get() + b.get(), 3);
}

TEST(TaskPool, ShutdownFinishesRunningTasksAndBreaksQueuedOnes) {
  TaskPool pool(1);
  std::promise<void> started;
  std::promise<void> release;
  auto running = pool.submit([&] {
    started.set_value();
    release.get_future().wait();
    return 1;
  });
  started.get_future().wait();
  auto queued1 = pool.submit([] { return 2; });
  auto queued2 = pool.submit([] { return 3; });

  std::thread stopper([&] { pool.shutdown(); });
  queued1.wait();  // ready once shutdown dropped the queue, while the first task still runs
  queued2.wait();
  release.set_value();
  stopper.join();

  EXPECT_EQ(running.get(), 1);
  EXPECT_TRUE(is_broken_promise(queued1));
  EXPECT_TRUE(is_broken_promise(queued2));

  auto late = pool.submit([] { return 4; });
  EXPECT_TRUE(is_broken_promise(late));
  pool.shutdown();  // idempotent
}

// The tasks already running finish with their results; the queued ones are dropped, their
// futures ready at once with broken_promise.
TEST(TaskPool, DestructorNeverLeavesAFutureWaiting) {
  std::future<int> futures[50];
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  std::atomic<int> running{0};
  std::optional<TaskPool> pool(std::in_place, 2);
  for (int i = 0; i < 2; ++i) {
    futures[i] = pool->submit([i, released, &running] {
      ++running;
      released.wait();
      return i;
    });
  }
  while (running.load() < 2) std::this_thread::yield();
  for (int i = 2; i < 50; ++i) futures[i] = pool->submit([i] { return i; });

  std::thread destroyer([&] { pool.reset(); });
  // The destructor drops the queue before it waits for the running tasks.
  futures[49].wait();
  release.set_value();
  destroyer.join();
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(futures[i].valid());
    if (i < 2) {
      EXPECT_EQ(futures[i].get(), i);
    } else {
      EXPECT_TRUE(is_broken_promise(futures[i])) << i;
    }
  }
}

TEST(TaskPool, RefusesZeroWorkers) { EXPECT_THROW(TaskPool(0), std::invalid_argument); }

TEST(BackgroundLoop, StopsOnRequest) {
  ManualClock clock;
  std::atomic<bool> finished{false};
  BackgroundLoop loop([&](std::stop_token stop) {
    while (clock.sleep_unless_stopped(4s, stop)) {
    }
    finished = true;
  });
  while (clock.sleep_count() < 10) std::this_thread::yield();  // the loop runs on manual time
  EXPECT_FALSE(loop.stop_requested());
  loop.request_stop();
  loop.stop_and_join();
  EXPECT_TRUE(finished);
  EXPECT_TRUE(loop.stop_requested());
  loop.stop_and_join();  // idempotent
}

TEST(BackgroundLoop, DestructorStopsAndJoins) {
  std::atomic<bool> finished{false};
  {
    BackgroundLoop loop([&](std::stop_token stop) {
      while (system_clock().sleep_unless_stopped(1h, stop)) {
      }
      finished = true;
    });
  }
  EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace kivo::base
