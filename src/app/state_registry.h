// The application states, registered once at start-up and looked up by type by the hooks and
// the command dispatcher. The registration order is kept, so start-up's order can be checked.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace kivo::app {

class StateRegistry {
 public:
  // Registers the state under its type; false (and nothing changes) when a state of that type
  // is registered already.
  template <class T>
  bool manage(std::string_view name, std::shared_ptr<T> state) {
    std::lock_guard lock(mutex_);
    const auto [where, added] = states_.try_emplace(std::type_index(typeid(T)), std::move(state));
    if (added) order_.emplace_back(name);
    return added;
  }

  // The state of type T, or null when none is registered.
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    const auto found = states_.find(std::type_index(typeid(T)));
    if (found == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(found->second);
  }

  // The names given at registration, in registration order.
  std::vector<std::string> order() const {
    std::lock_guard lock(mutex_);
    return order_;
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
  std::vector<std::string> order_;
};

}  // namespace kivo::app
