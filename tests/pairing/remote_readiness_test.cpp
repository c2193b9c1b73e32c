// Remote readiness at the 20-second confirmation age, the authorization window and its
// freshness, the start parameters of remote desktop, end conditions, and the USB scope of an
// approved usb-mode session.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pairing/pairing_session.h"
#include "pairing/pairing_state.h"
#include "pairing/remote_readiness.h"
#include "pairing/session_merge.h"
#include "session_fixtures.h"
#include "support/temp_platform.h"

namespace kivo::pairing {
namespace {

using namespace std::chrono_literals;
using test::approved_remote;
using test::reply;

// The one sentence check_remote_prerequisites gives for any session that is not ready or whose
// grant is revoked.
constexpr const char* not_ready =
    "Acesso remoto exige aprovação, VPN conectada e confirmação recente do servidor.";

class RemoteReadiness : public ::testing::Test {
 protected:
  // The role is set because it is copied into the start parameters.
  RemoteReadiness() { state_.role = "technician"; }

  base::ManualClock& clock() { return platform_.manual_clock(); }
  // Unsigned seconds, to compare with expires_at.
  std::uint64_t unix_now() { return static_cast<std::uint64_t>(clock().unix_seconds()); }

  // An approved remote session with its tunnel up, confirmed now.
  PairingSession ready_session() {
    // The tunnel is marked connected and the view refreshed, so every readiness condition holds at
    // the current manual time.
    PairingSession session = test::merged_session(approved_remote());
    session.vpn.status = vpn::VpnStatus::connected;
    session.vpn.tunnel_name = "KivoT1234abcd";
    refresh_session_view(session);
    return session;
  }

  void install(PairingSession session) {
    *state_.session.lock() = std::make_shared<PairingSession>(std::move(session));
  }

  std::shared_ptr<const RemoteAuthorization> recorded() {
    return state_.remote_authorization.with([](const auto& record) { return record; });
  }

  test_support::TempPlatform platform_{test_support::TestClock::manual};
  PairingState state_;
};

// A confirmation aged exactly 20 s is still ready, while 20 s + 1 ms is not.
TEST_F(RemoteReadiness, ConfirmationAgeOfTwentySecondsExactlyPasses) {
  const PairingSession session = ready_session();
  EXPECT_TRUE(remote_session_ready(session));
  clock().advance(20s);
  EXPECT_TRUE(remote_session_ready(session));
  clock().advance(1ms);
  EXPECT_FALSE(remote_session_ready(session));
}

// Each change breaks one condition, and authorization_for also gives nothing for each. An
// expires_at equal to now counts as expired, while now + 1 passes.
TEST_F(RemoteReadiness, EveryConditionIsNeeded) {
  const std::vector<std::pair<const char*, std::function<void(PairingSession&)>>> breaks = {
      {"usb mode", [](PairingSession& s) { s.status.mode = "usb"; }},
      {"pending", [](PairingSession& s) { s.status.status = "pending"; }},
      {"expires this second", [this](PairingSession& s) { s.status.expires_at = unix_now(); }},
      {"network not ready", [](PairingSession& s) { s.status.network_ready = false; }},
      {"no credential", [](PairingSession& s) { s.remote_credential.reset(); }},
      {"tunnel connecting", [](PairingSession& s) { s.vpn.status = vpn::VpnStatus::connecting; }},
      {"no tunnel name", [](PairingSession& s) { s.vpn.tunnel_name.reset(); }},
  };
  for (const auto& [what, change] : breaks) {
    PairingSession session = ready_session();
    change(session);
    EXPECT_FALSE(remote_session_ready(session)) << what;
    EXPECT_FALSE(authorization_for(session).has_value()) << what;
  }
  PairingSession session = ready_session();
  session.status.expires_at = unix_now() + 1;
  EXPECT_TRUE(remote_session_ready(session));
}

// Confirmed at t0, then 5 s later with expiry at now + 300, the deadline is min(t0 + 20 s, now +
// 300 s) = t0 + 20 s = now + 15 s. With expiry at now + 8 the expiry bound wins at now + 8 s, and
// the record is replaced.
TEST_F(RemoteReadiness, DeadlineIsTheSmallerOfTheTwoBounds) {
  PairingSession session = ready_session();
  const auto confirmed = clock().now();
  clock().advance(5s);
  session.status.expires_at = unix_now() + 300;
  record_remote_authorization(state_, session);
  ASSERT_NE(recorded(), nullptr);
  EXPECT_EQ(recorded()->session_id, "sess_1234abcd");
  EXPECT_EQ(recorded()->deadline, confirmed + 20s);
  EXPECT_EQ(recorded()->deadline, clock().now() + 15s);

  session.status.expires_at = unix_now() + 8;
  record_remote_authorization(state_, session);
  EXPECT_EQ(recorded()->deadline, clock().now() + 8s);
}

// The id comparison is exact and case-sensitive. The deadline is exclusive: fresh at 20 s − 1 ns,
// not fresh at 20 s, unlike readiness, which passes at exactly 20 s.
TEST_F(RemoteReadiness, FreshnessNamesTheSessionAndEndsAtTheDeadline) {
  const PairingSession session = ready_session();
  record_remote_authorization(state_, session);
  EXPECT_TRUE(remote_authorization_fresh(state_, "sess_1234abcd"));
  EXPECT_FALSE(remote_authorization_fresh(state_, "sess_1234abcD"));
  EXPECT_FALSE(remote_authorization_fresh(state_, "sess_other99"));
  clock().advance(20s - 1ns);
  EXPECT_TRUE(remote_authorization_fresh(state_, "sess_1234abcd"));
  clock().advance(1ns);
  EXPECT_FALSE(remote_authorization_fresh(state_, "sess_1234abcd"));
}

// While the grant is revoked, freshness fails and recording clears the record instead of keeping
// the old one.
TEST_F(RemoteReadiness, RevokedGrantEndsFreshnessAndRecording) {
  const PairingSession session = ready_session();
  record_remote_authorization(state_, session);
  state_.saved_grant_revoked.store(true);
  EXPECT_FALSE(remote_authorization_fresh(state_, "sess_1234abcd"));
  record_remote_authorization(state_, session);
  EXPECT_EQ(recorded(), nullptr);
  state_.saved_grant_revoked.store(false);
  record_remote_authorization(state_, session);
  EXPECT_TRUE(remote_authorization_fresh(state_, "sess_1234abcd"));
  clear_remote_authorization(state_);
  EXPECT_EQ(recorded(), nullptr);
}

// After merging a closed reply the session is no longer ready, so recording leaves no
// authorization.
TEST_F(RemoteReadiness, RefreshOfAClosedSessionEmptiesTheRecord) {
  PairingSession session = ready_session();
  record_remote_authorization(state_, session);
  ASSERT_NE(recorded(), nullptr);
  ASSERT_TRUE(merge_session_reply(session, reply("remote", "closed"), "technician"));
  record_remote_authorization(state_, session);
  EXPECT_EQ(recorded(), nullptr);
}

// Three seconds after confirmation the deadline is 20 − 3 = 17 s away. The technician gets .1 as
// local and .2 as peer, and the credential is the 32 bytes of fill 0x11.
TEST_F(RemoteReadiness, PrerequisitesGiveTheStartParameters) {
  EXPECT_EQ(check_remote_prerequisites(state_).error().sentence(),
            "Entre em uma sessão de acesso remoto.");
  install(ready_session());
  clock().advance(3s);
  const auto params = check_remote_prerequisites(state_);
  ASSERT_TRUE(params.has_value()) << params.error().sentence();
  EXPECT_EQ(params->interface_name, "KivoT1234abcd");
  EXPECT_EQ(params->session_id, "sess_1234abcd");
  EXPECT_EQ(params->role, "technician");
  EXPECT_EQ(params->credential.size(), 32u);
  EXPECT_EQ(params->credential.data()[0], 0x11);
  EXPECT_EQ(vpn::format_ipv4(params->local_address), "10.78.5.1");
  EXPECT_EQ(vpn::format_ipv4(params->peer_address), "10.78.5.2");
  ASSERT_NE(recorded(), nullptr);
  EXPECT_EQ(recorded()->deadline, clock().now() + 17s);
  // The lock was given back.
  EXPECT_TRUE(state_.session.try_lock().has_value());
}

// Twenty-five seconds is past the 20-second confirmation age. Further on, an octet with a leading
// zero and a three-octet address are both rejected as invalid.
TEST_F(RemoteReadiness, PrerequisiteSentences) {
  install(ready_session());
  clock().advance(25s);
  EXPECT_EQ(check_remote_prerequisites(state_).error().sentence(), not_ready);

  install(ready_session());
  state_.saved_grant_revoked.store(true);
  EXPECT_EQ(check_remote_prerequisites(state_).error().sentence(), not_ready);
  state_.saved_grant_revoked.store(false);

  const std::vector<std::pair<std::function<void(PairingSession&)>, const char*>> cases = {
      {[](PairingSession& s) { s.status.virtual_ip.reset(); }, "IP VPN local indisponível."},
      {[](PairingSession& s) { s.status.virtual_ip = "10.78.5.01"; }, "IP VPN local inválido."},
      {[](PairingSession& s) { s.status.peer_ip.reset(); }, "IP VPN remoto indisponível."},
      {[](PairingSession& s) { s.status.peer_ip = "10.78.5"; }, "IP VPN remoto inválido."},
  };
  for (const auto& [change, sentence] : cases) {
    PairingSession session = ready_session();
    change(session);
    install(std::move(session));
    const auto params = check_remote_prerequisites(state_);
    ASSERT_FALSE(params.has_value()) << sentence;
    EXPECT_EQ(params.error().sentence(), sentence);
  }
}

// With no session only Always holds. SameSession compares ids, SavedGrantRevoked follows the flag,
// and RemoteFinished holds for an expired, rejected or closed remote session.
TEST_F(RemoteReadiness, EndConditions) {
  const EndCondition always{EndCondition::Always{}};
  const EndCondition finished{EndCondition::RemoteFinished{}};
  const EndCondition revoked{EndCondition::SavedGrantRevoked{}};
  const EndCondition same{EndCondition::SameSession{"sess_1234abcd"}};
  const EndCondition other{EndCondition::SameSession{"sess_other99"}};

  EXPECT_TRUE(end_condition_holds(state_, always, nullptr));
  EXPECT_FALSE(end_condition_holds(state_, finished, nullptr));
  EXPECT_FALSE(end_condition_holds(state_, same, nullptr));

  PairingSession remote = ready_session();
  EXPECT_TRUE(end_condition_holds(state_, always, &remote));
  EXPECT_FALSE(end_condition_holds(state_, finished, &remote));
  EXPECT_TRUE(end_condition_holds(state_, same, &remote));
  EXPECT_FALSE(end_condition_holds(state_, other, &remote));
  EXPECT_FALSE(end_condition_holds(state_, revoked, &remote));
  state_.saved_grant_revoked.store(true);
  EXPECT_TRUE(end_condition_holds(state_, revoked, &remote));
  state_.saved_grant_revoked.store(false);

  remote.status.expires_at = unix_now();
  EXPECT_TRUE(end_condition_holds(state_, finished, &remote));
  for (const auto* status : {"rejected", "closed"}) {
    PairingSession ended = ready_session();
    ended.status.status = status;
    EXPECT_TRUE(end_condition_holds(state_, finished, &ended)) << status;
  }

  // Only remote sessions answer to conditions other than Always.
  PairingSession usb = test::merged_session(reply("usb", "closed"));
  state_.saved_grant_revoked.store(true);
  EXPECT_TRUE(end_condition_holds(state_, always, &usb));
  EXPECT_FALSE(end_condition_holds(state_, same, &usb));
  EXPECT_FALSE(end_condition_holds(state_, finished, &usb));
  EXPECT_FALSE(end_condition_holds(state_, revoked, &usb));
}

// The usb session takes the client side here, with local .2 and peer .1. The cases show the check
// order: remote mode is refused before status is looked at, a missing local address is reported
// before a missing peer, a peer outside the session's pair is refused, and a hyphen in the tunnel
// name or a dot in the session id is an invalid identifier.
TEST_F(RemoteReadiness, UsbScopeOfAnApprovedUsbSession) {
  const auto usb_session = [this] {
    RemoteStatus approved = reply("usb", "approved");
    approved.vpn = test::session_vpn(2);
    approved.network_ready = true;
    PairingSession session = test::merged_session(std::move(approved));
    session.vpn.status = vpn::VpnStatus::connected;
    session.vpn.tunnel_name = "KivoC1234abcd";
    return session;
  };
  const auto scope = usb_session_endpoints(usb_session());
  ASSERT_TRUE(scope.has_value()) << scope.error().sentence();
  EXPECT_EQ(scope->interface, "KivoC1234abcd");
  EXPECT_EQ(scope->session_id, "sess_1234abcd");
  EXPECT_EQ(vpn::format_ipv4(scope->local_ip), "10.78.5.2");
  EXPECT_EQ(vpn::format_ipv4(scope->peer_ip), "10.78.5.1");

  constexpr const char* unconfirmed =
      "USB remoto exige a sessão aprovada e os dois túneis VPN confirmados.";
  const std::vector<std::pair<std::function<void(PairingSession&)>, const char*>> cases = {
      {[](PairingSession& s) { s.status.mode = "remote"; },
       "Este atendimento é de acesso remoto e não permite operações USB."},
      {[](PairingSession& s) {
         s.status.mode = "remote";
         s.status.status = "pending";
       },
       "Este atendimento é de acesso remoto e não permite operações USB."},
      {[](PairingSession& s) { s.status.status = "pending"; }, unconfirmed},
      {[](PairingSession& s) { s.status.network_ready = false; }, unconfirmed},
      {[](PairingSession& s) { s.vpn.status = vpn::VpnStatus::connecting; }, unconfirmed},
      {[this](PairingSession& s) { s.status.expires_at = unix_now(); }, unconfirmed},
      {[](PairingSession& s) {
         s.status.virtual_ip.reset();
         s.status.peer_ip.reset();
       },
       "IP VPN local indisponível."},
      {[](PairingSession& s) { s.status.virtual_ip = "10.78.5.256"; }, "IP VPN local inválido."},
      {[](PairingSession& s) { s.status.peer_ip.reset(); }, "IP VPN remoto indisponível."},
      {[](PairingSession& s) { s.status.peer_ip = "ten"; }, "IP VPN remoto inválido."},
      {[](PairingSession& s) { s.vpn.tunnel_name.reset(); }, "Interface VPN indisponível."},
      {[](PairingSession& s) { s.status.session_id.reset(); }, "Sessão indisponível."},
      {[](PairingSession& s) { s.status.peer_ip = "10.78.5.6"; },
       "A conexão USB exige o par de IPs da sessão VPN aprovada."},
      {[](PairingSession& s) { s.vpn.tunnel_name = "Kivo-1234"; },
       "Identificador de conexão USB inválido."},
      {[](PairingSession& s) { s.status.session_id = "sess.1234"; },
       "Identificador de conexão USB inválido."},
  };
  for (const auto& [change, sentence] : cases) {
    PairingSession session = usb_session();
    change(session);
    const auto result = usb_session_endpoints(session);
    ASSERT_FALSE(result.has_value()) << sentence;
    EXPECT_EQ(result.error().sentence(), sentence);
  }
}

}  // namespace
}  // namespace kivo::pairing
