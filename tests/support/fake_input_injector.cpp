/*
 * Implements the injector fake. Every method takes one mutex, so a test and the code under test
 * may call from different threads. send_input records each call whole in calls_, then walks its
 * inputs, counting each in offered_ and appending accepted ones to delivered_ until a refusal ends
 * the call. Keys and buttons pressed locally live in sets that key_down_locally and
 * button_down_locally read. FakeInputPlatform puts the injector into the installed platform for
 * its lifetime and reinstalls the previous platform when destroyed.
 */
#include "support/fake_input_injector.h"

namespace kivo::test_support {

std::vector<platform::SyntheticInput> FakeInputInjector::delivered() const {
  const std::lock_guard lock(mutex_);
  return delivered_;
}

std::vector<std::vector<platform::SyntheticInput>> FakeInputInjector::calls() const {
  const std::lock_guard lock(mutex_);
  return calls_;
}

void FakeInputInjector::clear() {
  const std::lock_guard lock(mutex_);
  delivered_.clear();
  calls_.clear();
}

void FakeInputInjector::refuse_input(std::size_t n) {
  const std::lock_guard lock(mutex_);
  // refuse_at_ is an absolute count of offered inputs: with 5 already offered, refuse_input(1)
  // stores 6, so the very next input is refused. offered_ only grows and refuse_at_ is never
  // reset, so the match happens at most once.
  refuse_at_ = offered_ + n;
}

void FakeInputInjector::refuse_all(bool refuse) {
  const std::lock_guard lock(mutex_);
  refuse_all_ = refuse;
}

void FakeInputInjector::accept_one_of_two() {
  const std::lock_guard lock(mutex_);
  one_of_two_ = true;
}

FakeInputInjector::KeyId FakeInputInjector::key_id(const platform::KeyboardInput& key) {
  // A key is identified by virtual key, scan code and the extended flag only; inputs that differ
  // only in other flags name the same key.
  return {key.virtual_key, key.scan, (key.flags & platform::key_extended) != 0};
}

void FakeInputInjector::press_key_locally(const platform::KeyboardInput& key, bool down) {
  const std::lock_guard lock(mutex_);
  if (down) {
    local_keys_.insert(key_id(key));
  } else {
    local_keys_.erase(key_id(key));
  }
}

void FakeInputInjector::press_button_locally(std::uint16_t virtual_key, bool down) {
  const std::lock_guard lock(mutex_);
  if (down) {
    local_buttons_.insert(virtual_key);
  } else {
    local_buttons_.erase(virtual_key);
  }
}

std::uint32_t FakeInputInjector::send_input(std::span<const platform::SyntheticInput> inputs) {
  const std::lock_guard lock(mutex_);
  calls_.emplace_back(inputs.begin(), inputs.end());
  std::uint32_t accepted = 0;
  // The mode is spent only by a call of exactly two inputs; calls of any other size leave it
  // armed.
  const bool one_of_two = one_of_two_ && inputs.size() == 2;
  if (one_of_two) {
    one_of_two_ = false;
  }
  for (const auto& input : inputs) {
    ++offered_;
    // In one-of-two mode the second input sees accepted == 1 and stops, so such a call returns 1.
    if (refuse_all_ || (refuse_at_ && offered_ == *refuse_at_) || (one_of_two && accepted == 1)) {
      break;  // the rest of the call is not delivered either
    }
    delivered_.push_back(input);
    ++accepted;
  }
  return accepted;
}

bool FakeInputInjector::key_down_locally(const platform::KeyboardInput& key) {
  const std::lock_guard lock(mutex_);
  return local_keys_.contains(key_id(key));
}

bool FakeInputInjector::button_down_locally(std::uint16_t virtual_key) {
  const std::lock_guard lock(mutex_);
  return local_buttons_.contains(virtual_key);
}

FakeInputPlatform::FakeInputPlatform() : previous_(platform::current()) {
  platform::Platform installed = previous_;
  installed.input = &input;
  platform::install(installed);
}

FakeInputPlatform::~FakeInputPlatform() { platform::install(previous_); }

}  // namespace kivo::test_support
