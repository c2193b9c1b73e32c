// The temporary platform of the account tests: a manual clock, the real data protection over a
// temporary folder and a registry holding a fixed machine GUID.
#pragma once

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/platform.h"
#include "support/fake_registry.h"
#include "support/temp_platform.h"

namespace kivo::account::test {

inline constexpr const char* fixed_machine_guid = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";

class AccountPlatform : public test_support::TempPlatform {
 public:
  AccountPlatform() : TempPlatform(test_support::TestClock::manual) {
    set_machine_guid(fixed_machine_guid);
    platform::current().registry = &registry;
  }

  void set_machine_guid(const std::string& guid) {
    registry.set_texts("SOFTWARE\\Microsoft\\Cryptography", "MachineGuid", {guid});
  }

  std::int64_t now() { return manual_clock().unix_seconds(); }
  // Moves the wall clock only (the monotonic clock stays where it is).
  void shift_wall(std::chrono::seconds by) {
    manual_clock().set_wall(manual_clock().wall_now() + by);
  }

  test_support::FakeRegistry registry;
};

// A login or validate reply describing a technician.
inline nlohmann::json technician_reply(const std::string& name = "Ana Souza",
                                       const std::string& email = "ana@example.com") {
  return {{"technician", {{"name", name}, {"email", email}}}};
}

}  // namespace kivo::account::test
