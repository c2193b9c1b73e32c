// A fake of synthetic input: records what it delivered, call by call; can refuse the nth input
// offered or accept only one of the next call's two; holds the keys and buttons the customer
// presses on the physical devices. Usable from several threads.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

#include "platform/input_injector.h"
#include "platform/platform.h"

namespace kivo::test_support {

class FakeInputInjector final : public platform::InputInjector {
 public:
  // Every input accepted so far, in order.
  std::vector<platform::SyntheticInput> delivered() const;
  // Every call's inputs as offered, accepted or not.
  std::vector<std::vector<platform::SyntheticInput>> calls() const;
  void clear();
  // Refuses the input offered as number n (1 = the next one) and everything after it within that
  // call; later calls are accepted again.
  void refuse_input(std::size_t n);
  // Refuses every input until told otherwise.
  void refuse_all(bool refuse);
  // The next call of two inputs has only its first accepted.
  void accept_one_of_two();

  void press_key_locally(const platform::KeyboardInput& key, bool down);
  void press_button_locally(std::uint16_t virtual_key, bool down);

  std::uint32_t send_input(std::span<const platform::SyntheticInput> inputs) override;
  bool key_down_locally(const platform::KeyboardInput& key) override;
  bool button_down_locally(std::uint16_t virtual_key) override;

 private:
  using KeyId = std::tuple<std::uint16_t, std::uint16_t, bool>;
  static KeyId key_id(const platform::KeyboardInput& key);

  mutable std::mutex mutex_;
  std::vector<platform::SyntheticInput> delivered_;
  std::vector<std::vector<platform::SyntheticInput>> calls_;
  std::size_t offered_ = 0;
  std::optional<std::size_t> refuse_at_;
  bool refuse_all_ = false;
  bool one_of_two_ = false;
  std::set<KeyId> local_keys_;
  std::set<std::uint16_t> local_buttons_;
};

// Installs a fake injector beside whatever else the current platform holds, for the lifetime of
// the object.
class FakeInputPlatform {
 public:
  FakeInputPlatform();
  ~FakeInputPlatform();
  FakeInputPlatform(const FakeInputPlatform&) = delete;
  FakeInputPlatform& operator=(const FakeInputPlatform&) = delete;

  FakeInputInjector input;

 private:
  platform::Platform previous_;
};

}  // namespace kivo::test_support
