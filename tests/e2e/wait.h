// A bounded wait of the whole-attendance test: margins that hold on a loaded machine, and an
// error naming what was awaited when the time is up.
#pragma once

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

namespace kivo::e2e {

// Asks the condition every 200 ms until it holds, at most the given time.
inline void wait_until(const std::string& what, std::chrono::seconds within,
                       const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("waited " + std::to_string(within.count()) + " s for " + what);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

}  // namespace kivo::e2e
