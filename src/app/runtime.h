// The asynchronous runtime of the application: where task commands, the start-up watch and the
// blocking boxes run, off the user-interface thread. A task may block (it then holds its
// worker); long waits sleep on the platform clock with the runtime's stop token, so the end of
// the program never waits for them.
#pragma once

#include <cstddef>
#include <functional>
#include <stop_token>

#include "base/tasks.h"

namespace kivo::app {

class Runtime {
 public:
  virtual ~Runtime() = default;
  // Runs the task later on a worker. A task not yet started when the runtime shuts down is
  // destroyed without running.
  virtual void spawn(std::move_only_function<void()> task) = 0;
  // Requested when the runtime shuts down.
  virtual std::stop_token stop_token() const = 0;
  // Requests the stop, drops the tasks not yet started and waits for the running ones.
  // Idempotent.
  virtual void shutdown() = 0;
};

// A runtime over a fixed pool of worker threads.
class PoolRuntime final : public Runtime {
 public:
  explicit PoolRuntime(std::size_t workers);
  ~PoolRuntime() override;

  void spawn(std::move_only_function<void()> task) override;
  std::stop_token stop_token() const override { return stop_.get_token(); }
  void shutdown() override;

 private:
  std::stop_source stop_;
  base::TaskPool pool_;
};

}  // namespace kivo::app
