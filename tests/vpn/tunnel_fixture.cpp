/*
 * Supplies the tunnel tests' clock and fixture. The clock is manual time that holds still while a
 * fake Windows program is mid-call, then runs scheduled actions once their instant is reached. The
 * fixture installs that clock into the process-wide platform for the test's lifetime and restores
 * the previous platform afterwards. Tests build a configured state, activate it, script wg.exe's
 * handshake answer and read journal records filtered by stage.
 */
#include "tunnel_fixture.h"

#include <thread>

#include "support/journal_records.h"
#include "vpn/tunnel_service.h"

namespace kivo::vpn::test {

using namespace std::chrono_literals;
using test_support::FakeProgram;

// Polls in real time, in 500 µs steps and at most 20,000 times (about ten seconds), while a fake
// program call is running. This gives the child a chance to answer before the manual clock jumps
// by d.
void FakeWindowsClock::sleep_for(base::Duration d) {
  bool child_ran = false;
  for (int i = 0; i < 20'000 && windows_.has_running_call(); ++i) {
    child_ran = true;
    std::this_thread::sleep_for(500us);
  }
  manual_.sleep_for(d);
  std::vector<std::function<void()>> due;
  bool child_recent = false;
  {
    std::lock_guard lock(mutex_);
    // A sleep that saw a running child resets the count to 0, and later sleeps add one each. That
    // sleep and the next 49 are therefore "recent": at count 49 the pause below still happens, at
    // 50 it stops.
    sleeps_since_child_ = child_ran ? 0 : sleeps_since_child_ + 1;
    child_recent = sleeps_since_child_ < 50;
    const base::MonoTime now = manual_.now();
    // Due actions are moved out under the lock but run after it is released, so an action may call
    // at() or another locked member without deadlocking on mutex_. Actions due together run in the
    // order they were added.
    std::erase_if(actions_, [&](auto& entry) {
      if (entry.first > now) return false;
      due.push_back(std::move(entry.second));
      return true;
    });
  }
  for (auto& action : due) action();
  // Right after a child ended, its pipe readers get a moment of real time between polls.
  if (child_recent) std::this_thread::sleep_for(200us);
}

// The wall reading is fixed at construction and moves only by what advance() adds; sleep_for never
// changes it.
std::chrono::system_clock::time_point FakeWindowsClock::wall_now() const {
  std::lock_guard lock(mutex_);
  return wall_start_ + wall_offset_;
}

void FakeWindowsClock::advance(base::Duration d) {
  manual_.advance(d);
  std::lock_guard lock(mutex_);
  // Only a positive period adds to the wall offset, so the wall clock never goes backwards here.
  if (d > base::Duration::zero()) {
    wall_offset_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
  }
}

// The due instant is fixed against the current monotonic time. The action runs from the first
// sleep_for that reaches it and never from advance().
void FakeWindowsClock::at(base::Duration after, std::function<void()> action) {
  std::lock_guard lock(mutex_);
  actions_.emplace_back(manual_.now() + after, std::move(action));
}

// The endpoint is the first entry of accepted_vpn_endpoints(), and the allowed routes are the
// peer's /32 and the hub address's /32.
VpnConfig valid_config() {
  return VpnConfig{"10.78.5.1/32",
                   "10.78.5.2",
                   "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=",
                   std::string(accepted_vpn_endpoints()[0]),
                   {"10.78.5.2/32", std::string(hub_address) + "/32"},
                   1280,
                   25};
}

// Copies the current platform with clock_ swapped in, so every platform::current() user in the
// test reads the fake clock.
TunnelTest::TunnelTest() : previous_(platform::current()) {
  windows_.install(FakeProgram::wireguard);
  windows_.install(FakeProgram::wg);
  windows_.install(FakeProgram::icacls);
  platform::Platform installed = previous_;
  installed.clock = &clock_;
  platform::install(installed);
}

// Reinstalls the platform captured before the test, so no later code keeps pointing at this
// fixture's clock once the fixture is destroyed.
TunnelTest::~TunnelTest() { platform::install(previous_); }

VpnState TunnelTest::configured_state() {
  VpnState state = new_vpn_state();
  EXPECT_TRUE(store_vpn_config(state, valid_config()));
  return state;
}

void TunnelTest::activate(VpnState& state) {
  const auto activated = activate_vpn_tunnel(state, session_id, "client");
  ASSERT_TRUE(activated) << activated.error().sentence();
}

// The reply is one tab-separated line: the configured server public key, then t in Unix seconds.
void TunnelTest::answer_handshake_at(std::int64_t t) {
  windows_.set_reply(FakeProgram::wg,
                     {.standard_output = valid_config().server_public_key + "\t" +
                                         std::to_string(t) + "\n"});
}

// Scans every journal record of the temporary platform and keeps those whose stage field matches,
// in journal order.
std::vector<nlohmann::json> TunnelTest::records(std::string_view stage) const {
  std::vector<nlohmann::json> out;
  for (auto& record : test_support::journal_records(platform_)) {
    if (record["stage"] == stage) out.push_back(std::move(record));
  }
  return out;
}

}  // namespace kivo::vpn::test
