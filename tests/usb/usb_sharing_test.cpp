// Sharing and releasing devices on the stateful fakes: the share's steps and records, its
// rollback, the release rules and the cleanup's order.
#include "usb/usb_sharing.h"

#include <fstream>
#include <functional>

#include "platform/trust.h"
#include "sharing_fixture.h"
#include "usb/ownership_marker.h"

namespace kivo::usb {
namespace {

using test_support::FakeProgram;

const std::string first_guid = "6b1d2c3e-0000-4000-8000-000000000001";
const std::string not_confirmed =
    "O Windows não confirmou a operação USB. Use Limpar USB antes de tentar novamente.";

using SharingTest = SharingFixture;

TEST_F(SharingTest, NormalPolicyShareReleaseAndCleanup) {
  const std::string sent = "usb\\vid_18d1&pid_4ee7\\p1";
  const auto shared = share_device(usb_, connection(), sent);
  ASSERT_TRUE(shared) << shared.error().sentence();
  EXPECT_EQ(shared->status, "shared");
  ASSERT_EQ(usb_.shares.size(), 1U);
  EXPECT_EQ(usb_.shares[0].instance_id, sent);  // the letter case sent is kept
  EXPECT_EQ(usb_.shares[0].guid, first_guid);
  EXPECT_FALSE(usb_.shares[0].forced);
  EXPECT_TRUE(usb_.protection_checked_at);
  EXPECT_EQ(usb_.connection, connection());
  ASSERT_TRUE(usb_.firewall_rule);
  EXPECT_TRUE(usb_.firewall_rule->starts_with("KivoUSB-sess0123456789abcdef0123-"));
  ASSERT_EQ(rules().size(), 1U);
  EXPECT_EQ(rules()[0]["description"], std::string(ownership_marker) + *usb_.firewall_rule);
  EXPECT_EQ(state()["Devices"][0]["PersistedGuid"], first_guid);
  EXPECT_EQ(records("usb.share").back()["outcome"], "ok");
  EXPECT_EQ(records("usb.bind_policy").back()["reasonCode"], "normal_usb_monitor");
  EXPECT_EQ(records("usb.firewall_create").size(), 1U);
  EXPECT_EQ(records("usb.firewall_rule_verify").size(), 1U);
  EXPECT_EQ(records("usb.firewall_policy").size(), 2U);

  // The second share creates and checks no rule; preparation and query still run.
  ASSERT_TRUE(share_device(usb_, connection(), tablet_id));
  EXPECT_EQ(records("usb.firewall_create").size(), 1U);
  EXPECT_EQ(records("usb.firewall_rule_verify").size(), 1U);
  EXPECT_EQ(records("usb.firewall_prepare").size(), 2U);
  EXPECT_EQ(records("usb.firewall_policy").size(), 3U);
  EXPECT_EQ(usb_.shares.size(), 2U);

  // An owned and shared row is refused before any script.
  const std::size_t before = powershell_calls();
  EXPECT_EQ(sentence(share_device(usb_, connection(), phone_id)),
            "Este dispositivo já está compartilhado. Restaure-o antes de tentar novamente.");
  EXPECT_EQ(powershell_calls(), before);

  const auto released = unshare_device(usb_, phone_id);
  ASSERT_TRUE(released) << released.error().sentence();
  EXPECT_EQ(usb_.shares.size(), 1U);
  EXPECT_TRUE(state()["Devices"][0]["PersistedGuid"].is_null());

  const auto cleaned = cleanup_usb_session(usb_);
  ASSERT_TRUE(cleaned) << cleaned.error().sentence();
  EXPECT_TRUE(usb_.shares.empty());
  EXPECT_FALSE(usb_.firewall_rule);
  EXPECT_FALSE(usb_.connection);
  EXPECT_TRUE(rules().empty());
  EXPECT_EQ(cleaned->status, "idle");
  EXPECT_EQ(records("usb.firewall_remove").back()["outcome"], "ok");
}

TEST_F(SharingTest, UsbDkPolicyForcesTheBinding) {
  use_usbdk();
  const auto shared = share_device(usb_, connection(), phone_id);
  ASSERT_TRUE(shared) << shared.error().sentence();
  EXPECT_TRUE(usb_.shares[0].forced);
  EXPECT_EQ(state()["Devices"][0]["IsForced"], true);
  EXPECT_EQ(records("usb.bind_policy").back()["reasonCode"], "usbdk_device_driver");
  EXPECT_EQ(records("usb.bind_force").back()["outcome"], "ok");
  EXPECT_EQ(shared->message,
            "USB compartilhado. Ele fica indisponível neste computador até ser liberado; ao "
            "liberar, o Kivo restaura o driver local.");
  ASSERT_TRUE(unshare_device(usb_, phone_id));
  EXPECT_EQ(state()["Devices"][0]["IsForced"], false);
}

TEST_F(SharingTest, AnUnconfirmedForcedBindIsRolledBack) {
  use_usbdk();
  const std::string exclusive =
      "O Windows não confirmou o driver exclusivo deste USB. Use Limpar USB para restaurar o "
      "dispositivo antes de tentar novamente.";
  // The forced bind (the seventh PowerShell run) ends well but changes nothing.
  windows_.reply_to_call(FakeProgram::powershell, 7, {});
  EXPECT_EQ(sentence(share_device(usb_, connection(), phone_id)),
            exclusive + " A tentativa de compartilhamento foi desfeita.");
  EXPECT_TRUE(usb_.shares.empty());
  EXPECT_EQ(usb_.cleanup_message, exclusive + " A tentativa de compartilhamento foi desfeita.");
  EXPECT_EQ(records("usb.bind_force_rollback").back()["outcome"], "ok");
  EXPECT_EQ(records("usb.bind_force_rollback").back()["reasonCode"], "owned_binding_released");
  EXPECT_EQ(summarize_usb_status(usb_).status, "cleanup_required");

  // The cleanup clears the warning; the next forced bind ends well, its release does not.
  ASSERT_TRUE(cleanup_usb_session(usb_));
  const std::size_t done = powershell_calls();
  // The cleanup removed the rule: prepare, query, rule, check, query, bind, then the forced bind
  // (no effect) and the unbind (fails).
  windows_.reply_to_call(FakeProgram::powershell, done + 7, {});
  windows_.reply_to_call(FakeProgram::powershell, done + 8, {.exit_code = 1});
  const std::string composed =
      exclusive + " A restauração ainda precisa ser concluída: " + not_confirmed;
  EXPECT_EQ(sentence(share_device(usb_, connection(), phone_id)), composed);
  ASSERT_EQ(usb_.shares.size(), 1U);
  EXPECT_EQ(usb_.cleanup_message, composed);
  EXPECT_EQ(records("usb.bind_force_rollback").back()["reasonCode"], "cleanup_required");
}

TEST_F(SharingTest, FailuresLeaveTheRecordDescribingWindows) {
  // A failed rule check: the rule is kept for the cleanup and the next share waits for it.
  windows_.reply_to_call(FakeProgram::powershell, 4, {.standard_output = "true\n"});
  EXPECT_EQ(sentence(share_device(usb_, connection(), phone_id)),
            "A política efetiva não confirmou a regra restrita do Kivo. Nenhum USB foi "
            "compartilhado.");
  EXPECT_TRUE(usb_.firewall_rule);
  EXPECT_TRUE(usb_.shares.empty());
  EXPECT_EQ(usb_.cleanup_message,
            "A política efetiva não confirmou a regra restrita do Kivo. Nenhum USB foi "
            "compartilhado.");
  EXPECT_EQ(sentence(share_device(usb_, connection(), phone_id)),
            "Conclua a limpeza USB anterior antes de compartilhar novamente.");
  ASSERT_TRUE(cleanup_usb_session(usb_));
  EXPECT_TRUE(rules().empty());

  // A state after the bind without the GUID leaves the share without it.
  const std::size_t done = powershell_calls();
  windows_.reply_to_call(FakeProgram::powershell, done + 6, {});  // the bind changes nothing
  EXPECT_EQ(sentence(share_device(usb_, connection(), phone_id)),
            "O componente não confirmou o compartilhamento. Use Limpar USB antes de tentar "
            "novamente.");
  ASSERT_EQ(usb_.shares.size(), 1U);
  EXPECT_FALSE(usb_.shares[0].guid);
  EXPECT_EQ(summarize_usb_status(usb_).status, "cleanup_required");
}

TEST_F(SharingTest, ABindThatNeverRanReleasesNothing) {
  // The bind ends non-zero: the share made no binding.
  windows_.reply_to_call(FakeProgram::powershell, 6, {.exit_code = 1});
  EXPECT_EQ(sentence(share_device(usb_, connection(), phone_id)), not_confirmed);
  ASSERT_EQ(usb_.shares.size(), 1U);
  EXPECT_FALSE(usb_.shares[0].bind_may_have_run);
  // Another program binds the device meanwhile: the release leaves its binding alone.
  nlohmann::json devices = state()["Devices"];
  devices[0]["PersistedGuid"] = "11111111-2222-3333-4444-555555555555";
  set_state(devices);
  const std::size_t before = powershell_calls();
  ASSERT_TRUE(unshare_device(usb_, phone_id));
  EXPECT_TRUE(usb_.shares.empty());
  EXPECT_EQ(powershell_calls(), before);
  EXPECT_EQ(state()["Devices"][0]["PersistedGuid"], "11111111-2222-3333-4444-555555555555");
}

TEST_F(SharingTest, ReleaseRules) {
  // A share whose bind ended well but was never confirmed adopts the entry's GUID.
  usb_.shares.push_back({phone_id, "1-2", std::nullopt, false, true});
  nlohmann::json devices = state()["Devices"];
  devices[0]["PersistedGuid"] = first_guid;
  devices[0]["ClientIPAddress"] = "10.78.4.6";
  set_state(devices);
  ASSERT_TRUE(unshare_device(usb_, phone_id));
  EXPECT_TRUE(state()["Devices"][0]["PersistedGuid"].is_null());
  // The technician was detached first, with the release's own subject.
  const auto calls = windows_.calls(FakeProgram::usbipd);
  EXPECT_TRUE(std::ranges::any_of(calls, [](const test_support::FakeCall& call) {
    return call.arguments == std::vector<std::string>{"detach", "--busid", "1-2"};
  }));

  // A binding re-made by another program under a new GUID is kept, and so is the share.
  usb_.shares.push_back({phone_id, "1-2", first_guid, false, true});
  devices[0]["PersistedGuid"] = "11111111-2222-3333-4444-555555555555";
  devices[0]["ClientIPAddress"] = nullptr;
  set_state(devices);
  EXPECT_EQ(sentence(unshare_device(usb_, phone_id)),
            "O compartilhamento mudou fora do Kivo. Nenhuma configuração externa foi removida.");
  EXPECT_EQ(usb_.shares.size(), 1U);

  // Still forced after the unbind: kept.
  usb_.shares[0].guid = "11111111-2222-3333-4444-555555555555";
  devices[0]["IsForced"] = true;
  set_state(devices);
  windows_.queue_reply(FakeProgram::powershell, {});  // the unbind changes nothing
  EXPECT_EQ(sentence(unshare_device(usb_, phone_id)),
            "O Windows ainda mantém o compartilhamento ou o driver exclusivo deste USB. Tente "
            "limpar novamente; o registro da operação foi preservado.");
  EXPECT_EQ(usb_.shares.size(), 1U);

  EXPECT_EQ(sentence(unshare_device(usb_, tablet_id)),
            "Este compartilhamento não pertence à sessão Kivo.");
  EXPECT_EQ(sentence(detach_port(usb_, 9)), "A porta não pertence à sessão Kivo atual.");
}

TEST_F(SharingTest, TheDeviceChangedDuringTheAuthorization) {
  // While the customer authorizes the bind, the phone switches mode: bus 1-2 now holds another
  // instance, and that is what usbipd-win bound. The listing still saw the phone.
  const std::string switched = "USB\\VID_18D1&PID_4EE2\\P1";
  const std::string bound_guid = "7c2e3d4f-0000-4000-8000-0000000000aa";
  const std::string seen = state().dump();
  nlohmann::json devices = state()["Devices"];
  devices[0]["InstanceId"] = switched;
  devices[0]["PersistedGuid"] = bound_guid;
  const std::string changed =
      "O dispositivo mudou durante a autorização. O compartilhamento foi desfeito; selecione a "
      "instância atual novamente.";
  for (const bool release_fails : {false, true}) {
    SCOPED_TRACE(release_fails ? "release failed" : "release succeeded");
    usb_ = UsbSession{};
    set_state(devices);
    const std::size_t scripts = powershell_calls();
    const std::size_t reads = windows_.calls(FakeProgram::usbipd).size();
    // The share's own listing (after its version check) still sees the phone on 1-2.
    windows_.reply_to_call(FakeProgram::usbipd, reads + 2, {.standard_output = seen});
    // Prepare, query, rule, check, query; the bind ends well (Windows already shows its result).
    windows_.reply_to_call(FakeProgram::powershell, scripts + 6, {});
    if (release_fails) windows_.reply_to_call(FakeProgram::powershell, scripts + 7, {.exit_code = 1});
    const std::string got = sentence(share_device(usb_, connection(), phone_id));
    EXPECT_EQ(records("usb.share").back()["outcome"], "error");
    // The release unbinds what usbipd-win bound: the other instance's GUID.
    const auto run = windows_.calls(FakeProgram::powershell);
    ASSERT_EQ(run.size(), scripts + 7);
    EXPECT_NE(run.back().decoded_command.value_or("").find(bound_guid), std::string::npos);
    EXPECT_EQ(records("usb.unbind").back()["outcome"], release_fails ? "error" : "ok");
    if (!release_fails) {
      EXPECT_EQ(got, changed);
      EXPECT_TRUE(usb_.shares.empty());
      EXPECT_TRUE(state()["Devices"][0]["PersistedGuid"].is_null());
      EXPECT_FALSE(usb_.cleanup_message);
    } else {
      EXPECT_EQ(got, not_confirmed);
      ASSERT_EQ(usb_.shares.size(), 1U);
      EXPECT_EQ(usb_.shares[0].instance_id, switched);
      EXPECT_EQ(usb_.shares[0].guid, bound_guid);
      EXPECT_EQ(state()["Devices"][0]["PersistedGuid"], bound_guid);
      EXPECT_EQ(summarize_usb_status(usb_).status, "cleanup_required");
    }
  }
}

// A binding removed outside the program, then the device shared again: the session holds one
// share of the instance, the new binding's, and releasing it (alone or by the cleanup) works.
TEST_F(SharingTest, ASharedAgainDeviceIsOneShareThatCanBeReleased) {
  using Release = Result<UsbStatus> (*)(UsbSession&);
  const std::pair<const char*, Release> releases[] = {
      {"unshare", [](UsbSession& usb) { return unshare_device(usb, phone_id); }},
      {"cleanup", [](UsbSession& usb) { return cleanup_usb_session(usb); }},
  };
  for (const auto& [name, release] : releases) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(share_device(usb_, connection(), phone_id));
    const std::string old_guid = *usb_.shares.at(0).guid;
    nlohmann::json devices = state()["Devices"];
    devices[0]["PersistedGuid"] = nullptr;  // usbipd-win forgot the binding
    set_state(devices);

    const auto again = share_device(usb_, connection(), phone_id);
    ASSERT_TRUE(again) << again.error().sentence();
    ASSERT_EQ(usb_.shares.size(), 1U);
    const nlohmann::json bound = state()["Devices"][0]["PersistedGuid"];
    ASSERT_TRUE(bound.is_string());
    EXPECT_NE(bound, old_guid);
    EXPECT_EQ(usb_.shares[0].guid, bound.get<std::string>());

    const auto released = release(usb_);
    ASSERT_TRUE(released) << released.error().sentence();
    EXPECT_TRUE(usb_.shares.empty());
    EXPECT_TRUE(state()["Devices"][0]["PersistedGuid"].is_null());
    EXPECT_FALSE(usb_.cleanup_message);
  }
}

// A bind whose binding was never confirmed: no other share until the cleanup settled it, so no
// record ever stands for a binding that another record released.
TEST_F(SharingTest, AnUnconfirmedShareHoldsFurtherSharesUntilTheCleanup) {
  windows_.reply_to_call(FakeProgram::powershell, 6, {});  // the bind changes nothing
  EXPECT_EQ(sentence(share_device(usb_, connection(), phone_id)),
            "O componente não confirmou o compartilhamento. Use Limpar USB antes de tentar "
            "novamente.");
  ASSERT_FALSE(usb_.cleanup_message);
  EXPECT_EQ(summarize_usb_status(usb_).status, "cleanup_required");
  // Without a cleanup message the refusal still says what to do.
  const std::size_t before = powershell_calls();
  for (const std::string& instance : {phone_id, tablet_id}) {
    EXPECT_EQ(sentence(share_device(usb_, connection(), instance)),
              "Conclua a limpeza USB anterior antes de compartilhar novamente.");
  }
  EXPECT_EQ(powershell_calls(), before);
  EXPECT_EQ(usb_.shares.size(), 1U);

  // Windows shows the binding late: "Limpar USB" releases it; then the device shares and
  // releases as usual.
  nlohmann::json devices = state()["Devices"];
  devices[0]["PersistedGuid"] = first_guid;
  set_state(devices);
  ASSERT_TRUE(cleanup_usb_session(usb_));
  EXPECT_TRUE(state()["Devices"][0]["PersistedGuid"].is_null());
  ASSERT_TRUE(share_device(usb_, connection(), phone_id));
  ASSERT_TRUE(unshare_device(usb_, phone_id));
  EXPECT_TRUE(state()["Devices"][0]["PersistedGuid"].is_null());
}

// Forwards to the installed verifier, but refuses to open PowerShell once, when the test says:
// a script that fails before it reaches Windows.
class PowerShellRefusedOnce final : public platform::TrustVerifier {
 public:
  PowerShellRefusedOnce(platform::TrustVerifier& inner, std::function<bool()> now)
      : inner_(inner), now_(std::move(now)) {}
  std::unique_ptr<platform::TrustSubject> open_subject(const std::filesystem::path& path) override {
    if (!refused_ && path.filename() == "powershell.exe" && now_()) {
      refused_ = true;
      return nullptr;
    }
    return inner_.open_subject(path);
  }
  std::uint32_t verify_embedded(platform::TrustSubject& subject) override {
    return inner_.verify_embedded(subject);
  }
  std::unique_ptr<platform::CatalogSearch> open_catalog_search(
      platform::CatalogHashAlgorithm algorithm) override {
    return inner_.open_catalog_search(algorithm);
  }

 private:
  platform::TrustVerifier& inner_;
  std::function<bool()> now_;
  bool refused_ = false;
};

TEST_F(SharingTest, ARuleWhoseScriptNeverRanIsCreatedByTheNextShare) {
  platform::Platform installed = platform::current();
  // The rule's script comes third, after the preparation and the query.
  PowerShellRefusedOnce refusing(*installed.trust, [this] { return powershell_calls() == 2; });
  installed.trust = &refusing;
  platform::install(installed);

  const std::string failed = sentence(share_device(usb_, connection(), phone_id));
  EXPECT_TRUE(failed.starts_with("Não foi possível validar o PowerShell do Windows.")) << failed;
  EXPECT_EQ(powershell_calls(), 2U);
  EXPECT_FALSE(usb_.firewall_rule);
  EXPECT_FALSE(usb_.cleanup_message);

  const auto shared = share_device(usb_, connection(), phone_id);
  ASSERT_TRUE(shared) << shared.error().sentence();
  ASSERT_TRUE(usb_.firewall_rule);
  ASSERT_EQ(rules().size(), 1U);
  EXPECT_EQ(rules()[0]["name"], *usb_.firewall_rule);
  EXPECT_EQ(records("usb.firewall_rule_verify").size(), 1U);
  ASSERT_TRUE(cleanup_usb_session(usb_));
  EXPECT_TRUE(rules().empty());
}

// A creation script that ran and ended non-zero may leave a rule: here Windows already holds a
// marked rule of the name the share picked, and the script ends with 2. The name is kept for the
// cleanup, which removes that rule; the next share then makes a rule of its own.
TEST_F(SharingTest, ARuleCreationThatEndedNonZeroLeavesItsNameForTheCleanup) {
  std::ofstream(windows_.root() / "firewall-rule-name-taken").flush();
  EXPECT_EQ(sentence(share_device(usb_, connection(), phone_id)), not_confirmed);
  ASSERT_EQ(rules().size(), 1U);
  EXPECT_EQ(usb_.firewall_rule.value_or("<none>"), rules()[0]["name"]);
  EXPECT_EQ(usb_.cleanup_message, not_confirmed);
  EXPECT_TRUE(usb_.shares.empty());

  const auto cleaned = cleanup_usb_session(usb_);
  ASSERT_TRUE(cleaned) << cleaned.error().sentence();
  EXPECT_TRUE(rules().empty());
  EXPECT_FALSE(usb_.firewall_rule);

  const auto shared = share_device(usb_, connection(), phone_id);
  ASSERT_TRUE(shared) << shared.error().sentence();
  ASSERT_EQ(rules().size(), 1U);
  EXPECT_EQ(usb_.firewall_rule.value_or("<none>"), rules()[0]["name"]);
}

TEST_F(SharingTest, CleanupStopsAtTheFirstFailureAndAnEmptyRecordRunsNothing) {
  ASSERT_TRUE(cleanup_usb_session(usb_));
  EXPECT_EQ(powershell_calls(), 0U);
  EXPECT_TRUE(windows_.calls(FakeProgram::usbipd).empty());

  ASSERT_TRUE(share_device(usb_, connection(), phone_id));
  ASSERT_TRUE(share_device(usb_, connection(), tablet_id));
  // The second release's unbind fails: the first share is gone, the second and the rule stay.
  const std::size_t done = powershell_calls();
  windows_.reply_to_call(FakeProgram::powershell, done + 2, {.exit_code = 1});
  EXPECT_EQ(sentence(cleanup_usb_session(usb_)), not_confirmed);
  ASSERT_EQ(usb_.shares.size(), 1U);
  EXPECT_EQ(usb_.shares[0].instance_id, tablet_id);
  EXPECT_TRUE(usb_.firewall_rule);
  EXPECT_EQ(usb_.cleanup_message, not_confirmed);
  // Run again, it goes on with what remains.
  ASSERT_TRUE(cleanup_usb_session(usb_));
  EXPECT_TRUE(usb_.shares.empty());
  EXPECT_FALSE(usb_.firewall_rule);
  EXPECT_FALSE(usb_.cleanup_message);
}

}  // namespace
}  // namespace kivo::usb
