// The client's protection monitor: one check per 15 s, and a failed check releases every share.
#include "usb/usb_monitor.h"

#include "base/clock.h"
#include "sharing_fixture.h"
#include "usb/usb_script_runner.h"

namespace kivo::usb {
namespace {

using test_support::FakeProgram;

// Used both as the first device's PersistedGuid in the fake state and as the share's GUID, so
// Windows and the session agree that the binding belongs to this session.
const std::string guid = "6b1d2c3e-0000-4000-8000-000000000009";
// Reason text of the failing check's reply; the expected status message ends with it unchanged.
const std::string public_disabled =
    "O perfil de firewall Public necessário para a conexão permanece desativado ou indefinido. "
    "Uma política administrativa pode estar impedindo a preparação automática.";

class MonitorTest : public SharingFixture {
 protected:
  // Sets up a session that already holds one share of phone_id on bus 1-2 and a firewall rule, so
  // a failed check has a share and a rule to release.
  MonitorTest() {
    // The device list is edited on a copy and written back whole through set_state.
    nlohmann::json devices = state()["Devices"];
    devices[0]["PersistedGuid"] = guid;
    set_state(devices);
    usb_.shares.push_back({phone_id, "1-2", guid, false, true});
    usb_.firewall_rule = "KivoUSB-sess0123456789abcdef0123-0011223344556677-3240";
  }
  // Each protection check writes one usb.firewall_monitor record, so the record count is the check
  // count.
  std::size_t protection_checks() const { return records("usb.firewall_monitor").size(); }
};

TEST_F(MonitorTest, OneCheckPer15Seconds) {
  // 14 s after the last check is still inside the window, so the refresh runs no check.
  usb_.protection_checked_at = usb_clock().now() - std::chrono::seconds(14);
  ASSERT_TRUE(refresh_usb_status(usb_));
  EXPECT_EQ(protection_checks(), 0U);
  // At exactly 15 s the check runs; reconfirm_required is set to show that a passing check clears
  // it.
  usb_.protection_checked_at = usb_clock().now() - std::chrono::seconds(15);
  usb_.reconfirm_required = true;
  const auto status = refresh_usb_status(usb_);
  ASSERT_TRUE(status);
  EXPECT_EQ(protection_checks(), 1U);
  EXPECT_EQ(records("usb.firewall_monitor").back()["outcome"], "ok");
  EXPECT_FALSE(usb_.reconfirm_required);
  EXPECT_EQ(status->status, "shared");
  // The instant was set before the check: the next poll does not check again.
  ASSERT_TRUE(refresh_usb_status(usb_));
  EXPECT_EQ(protection_checks(), 1U);
}

TEST_F(MonitorTest, AChangedProtectionReleasesEveryShare) {
  // The reply reports ready false with a reason code; the monitor records policy_blocked with that
  // code and releases every share and the rule.
  windows_.queue_reply(FakeProgram::powershell,
                       {.standard_output = R"({"ready":false,"reasonCode":"profiles_disabled","reason":")" +
                                           public_disabled + "\"}"});
  const auto status = refresh_usb_status(usb_);
  ASSERT_TRUE(status);
  EXPECT_TRUE(usb_.shares.empty());
  EXPECT_FALSE(usb_.firewall_rule);
  EXPECT_EQ(status->status, "cleanup_required");
  EXPECT_EQ(status->message,
            "A proteção da conexão mudou. Os USBs desta sessão foram liberados. " + public_disabled);
  EXPECT_EQ(records("usb.firewall_monitor").back()["outcome"], "policy_blocked");
  EXPECT_EQ(records("usb.firewall_monitor").back()["reasonCode"], "profiles_disabled");
  EXPECT_EQ(records("usb.firewall_monitor_cleanup").back()["outcome"], "ok");
  EXPECT_EQ(records("usb.firewall_monitor_cleanup").back()["reasonCode"], "owned_exports_released");
}

TEST_F(MonitorTest, AFailedReleaseAsksForTheCleanup) {
  // The check itself fails (a throw), then the unbind of the release fails.
  windows_.queue_reply(FakeProgram::powershell, {.exit_code = 1});
  windows_.queue_reply(FakeProgram::powershell, {.exit_code = 1});
  const auto status = refresh_usb_status(usb_);
  ASSERT_TRUE(status);
  EXPECT_EQ(usb_.shares.size(), 1U);
  EXPECT_EQ(status->message,
            "A proteção da conexão mudou e a restauração dos USBs ainda precisa ser concluída. Use "
            "Limpar USB. A verificação da proteção do USB falhou no Windows (código 1). Consulte o "
            "log de diagnóstico dessa etapa.");
  EXPECT_EQ(records("usb.firewall_monitor_cleanup").back()["reasonCode"], "cleanup_required");
  // A check that failed to run has no reason code of its own to record.
  EXPECT_TRUE(records("usb.firewall_monitor").back()["reasonCode"].is_null());
}

}  // namespace
}  // namespace kivo::usb
