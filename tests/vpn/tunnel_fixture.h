// The tunnel tests' world: a temporary platform with the fake Windows root (wireguard.exe,
// wg.exe and icacls.exe in place and trusted), manual time that waits for the fake programs, and
// a session's tunnel side with valid parameters.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/manual_clock.h"
#include "platform/platform.h"
#include "support/fake_windows.h"
#include "support/temp_platform.h"
#include "vpn/vpn_config.h"
#include "vpn/vpn_state.h"

namespace kivo::vpn::test {

// Manual time that stands still while a fake program is running a call (until it ends or
// starts to hang), so a real child always gets to answer before a time limit of the program
// passes; sleeping then advances the monotonic time at once. The wall clock moves only with
// advance(), so a Unix time a test computed stays exact across the polls of a step. Actions may
// be set for a later monotonic instant: they run from the sleep that reaches it.
class FakeWindowsClock final : public base::Clock {
 public:
  explicit FakeWindowsClock(const test_support::FakeWindows& windows) : windows_(windows) {}

  base::MonoTime now() const override { return manual_.now(); }
  std::chrono::system_clock::time_point wall_now() const override;
  void sleep_for(base::Duration d) override;

  // Moves both clocks on without a sleep (a period between two steps of a test).
  void advance(base::Duration d);
  // Runs action from the first sleep that ends at or after now() + after.
  void at(base::Duration after, std::function<void()> action);
  std::int64_t unix_now() const { return unix_seconds(); }

 private:
  const test_support::FakeWindows& windows_;
  base::ManualClock manual_;
  mutable std::mutex mutex_;
  const std::chrono::system_clock::time_point wall_start_ = manual_.wall_now();
  std::chrono::system_clock::duration wall_offset_{0};
  int sleeps_since_child_ = 0;
  std::vector<std::pair<base::MonoTime, std::function<void()>>> actions_;
};

// A config that passes validation: 10.78.5.1 with its peer 10.78.5.2.
VpnConfig valid_config();
inline constexpr std::string_view session_id = "sess_1234abcd5678efgh";
inline constexpr std::string_view client_tunnel = "KivoCsess1234abcd5678";

class TunnelTest : public ::testing::Test {
 protected:
  TunnelTest();
  ~TunnelTest() override;

  // A fresh tunnel side holding valid_config().
  static VpnState configured_state();
  // Activation in the client edition, which must succeed.
  void activate(VpnState& state);
  // The standing wg.exe answer: one handshake with the service's key at Unix time t.
  void answer_handshake_at(std::int64_t t);
  std::filesystem::path tunnel_folder() const {
    return platform_.local_app_data() / "KivoUSB" / "vpn" / std::string(client_tunnel);
  }
  std::filesystem::path config_file() const {
    return tunnel_folder() / (std::string(client_tunnel) + ".conf");
  }
  std::vector<test_support::FakeCall> calls(test_support::FakeProgram program) const {
    return windows_.calls(program);
  }
  // The journal records of one stage, in order.
  std::vector<nlohmann::json> records(std::string_view stage) const;

  test_support::TempPlatform platform_{test_support::TestClock::manual};
  test_support::FakeWindows windows_;
  FakeWindowsClock clock_{windows_};

 private:
  platform::Platform previous_;
};

}  // namespace kivo::vpn::test
