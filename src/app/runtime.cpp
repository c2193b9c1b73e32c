#include "app/runtime.h"

#include <memory>
#include <utility>

namespace kivo::app {

PoolRuntime::PoolRuntime(std::size_t workers) : pool_(workers) {}

PoolRuntime::~PoolRuntime() { shutdown(); }

void PoolRuntime::spawn(std::move_only_function<void()> task) {
  // The pool's packaged task needs a copyable handle on a move-only callable.
  auto held = std::make_shared<std::move_only_function<void()>>(std::move(task));
  (void)pool_.submit([held] { (*held)(); });
}

void PoolRuntime::shutdown() {
  stop_.request_stop();
  pool_.shutdown();
}

}  // namespace kivo::app
