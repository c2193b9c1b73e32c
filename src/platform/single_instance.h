// One resident client per user: an instance lock named by a key of the user, and beside it a
// listener through which a second start asks the running instance to show itself. Only requests
// from the same user count.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string_view>

namespace kivo::platform {

enum class InstanceRefusal {
  another_instance,  // the lock is held; the holder was asked to show itself when it listens
  unavailable,       // no private place for the lock, or the lock or listener failed
};

class InstanceLocks {
 public:
  virtual ~InstanceLocks() = default;

  // Takes the lock of key (plain letters and digits). The guard holds it, and runs the listener
  // that calls on_show (from its own thread) for each show request of the same user, until it
  // is released.
  virtual std::expected<std::shared_ptr<void>, InstanceRefusal> claim(
      std::string_view key, std::function<void()> on_show) = 0;
};

}  // namespace kivo::platform
