// Taking service replies over into a pairing session: each check with its sentence, the order of
// the checks, the remote credential's life over several replies, and the derived view fields.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pairing/pairing_session.h"
#include "pairing/remote_readiness.h"
#include "pairing/session_merge.h"
#include "session_fixtures.h"
#include "support/temp_platform.h"

namespace kivo::pairing {
namespace {

using test::approved_remote;
using test::credential_text;
using test::reply;
using test::session_vpn;

// These sentences are what the merge reports for each refusal, and the tests compare them
// verbatim, so any change of wording in the merge must be copied here.
constexpr const char* incompatible = "O servidor usa uma versão incompatível do protocolo.";
constexpr const char* identity = "O servidor alterou a identidade ou o modo da sessão.";
constexpr const char* early_vpn = "O servidor enviou configuração VPN antes da aprovação.";
constexpr const char* outside_approval = "Credencial remota recebida fora da sessão aprovada.";
constexpr const char* unavailable = "Credencial de acesso remoto indisponível.";
constexpr const char* invalid_credential = "Credencial de acesso remoto inválida.";
constexpr const char* changed = "A credencial de acesso remoto mudou durante a sessão.";
constexpr const char* five_digits = "Informe os 5 números mostrados no aplicativo do técnico.";

// The fixture's platform runs on a manual clock, so the confirmed_at checks compare against a time
// that only the test itself moves.
class SessionMerge : public ::testing::Test {
 protected:
  test_support::TempPlatform platform_{test_support::TestClock::manual};
};

TEST_F(SessionMerge, FirstMergeTakesIdentityAndViewFromTheReply) {
  PairingSession session;
  RemoteStatus first = reply("usb", "waiting");
  // The code is padded with blanks, and the view must carry it trimmed to "12345".
  first.code = " 12345 ";
  first.peer_label = "Balcão";
  first.expires_at = 1'800'000'000;
  first.network_ready = true;
  // The clock is advanced first so that confirmed_at has to equal the moved time rather than the
  // clock's starting value.
  platform_.manual_clock().advance(std::chrono::seconds(3));
  const auto view = merge_session_reply(session, std::move(first), "technician");
  ASSERT_TRUE(view.has_value()) << view.error().sentence();
  // The returned view is the value now stored in session.status.
  EXPECT_EQ(*view, session.status);
  EXPECT_EQ(view->mode, "usb");
  EXPECT_EQ(view->code, "12345");
  EXPECT_EQ(view->status, "waiting");
  EXPECT_EQ(view->session_id, "sess_1234abcd");
  EXPECT_EQ(view->peer_label, "Balcão");
  EXPECT_EQ(view->expires_at, 1'800'000'000u);
  EXPECT_TRUE(view->network_ready);
  // This stays false with no USB attachment held, even though network_ready is true.
  EXPECT_FALSE(view->usb_transport_ready);
  EXPECT_EQ(session.confirmed_at, platform_.manual_clock().now());
}

// Each case changes one field of a valid usb/waiting reply. A 128-byte id and a 256-byte label
// pass while one byte more is refused, so both limits are inclusive. Status words are matched
// case-sensitively.
TEST_F(SessionMerge, IncompatibleProtocolLimits) {
  struct Case {
    const char* what;
    std::function<void(RemoteStatus&)> change;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"usbTransportReady true", [](RemoteStatus& r) { r.usb_transport_ready = true; }, false},
      {"status expired", [](RemoteStatus& r) { r.status = "expired"; }, false},
      {"status in capitals", [](RemoteStatus& r) { r.status = "Waiting"; }, false},
      {"129-byte session id", [](RemoteStatus& r) { r.session_id = std::string(129, 's'); }, false},
      {"128-byte session id", [](RemoteStatus& r) { r.session_id = std::string(128, 's'); }, true},
      {"257-byte peer label", [](RemoteStatus& r) { r.peer_label = std::string(257, 'p'); }, false},
      {"256-byte peer label", [](RemoteStatus& r) { r.peer_label = std::string(256, 'p'); }, true},
  };
  for (const auto& c : cases) {
    PairingSession session;
    RemoteStatus r = reply("usb", "waiting");
    c.change(r);
    const auto view = merge_session_reply(session, std::move(r), "technician");
    EXPECT_EQ(view.has_value(), c.accepted) << c.what;
    if (!view) {
      EXPECT_EQ(view.error().sentence(), incompatible) << c.what;
    }
  }
  // Every status listed is accepted on a first reply, approved included, even without tunnel
  // parameters or a credential.
  for (const auto* status : {"waiting", "pending", "approved", "rejected", "closed"}) {
    PairingSession session;
    EXPECT_TRUE(merge_session_reply(session, reply("usb", status), "client")) << status;
  }
}

// A session holding the credential of an approved remote reply gets a reply with another id,
// another mode or the same id in capitals. Each is refused, the held credential is dropped, and
// the stored identity keeps the first reply's values.
TEST_F(SessionMerge, IdentityAndModeNeverChangeAndTheCredentialGoes) {
  for (const auto& [mode, session_id] : std::vector<std::pair<std::string, std::string>>{
           {"remote", "sess_other99"}, {"usb", "sess_1234abcd"}, {"remote", "SESS_1234ABCD"}}) {
    PairingSession session = test::merged_session(approved_remote());
    ASSERT_TRUE(session.remote_credential.has_value());
    RemoteStatus next = reply(mode, "approved", session_id);
    const auto view = merge_session_reply(session, std::move(next), "technician");
    ASSERT_FALSE(view.has_value());
    EXPECT_EQ(view.error().sentence(), identity);
    EXPECT_FALSE(session.remote_credential.has_value());
    EXPECT_EQ(session.status.session_id, "sess_1234abcd");
    EXPECT_EQ(session.status.mode, "remote");
  }
  // A usb session whose next reply turns remote.
  PairingSession session = test::merged_session(reply("usb", "waiting"));
  // This is refused even though the session never held a credential and the id matches.
  EXPECT_EQ(merge_session_reply(session, reply("remote", "pending"), "technician").error().sentence(),
            identity);
}

TEST_F(SessionMerge, TunnelParametersOnlyWithApproval) {
  for (const auto* status : {"waiting", "pending", "rejected", "closed"}) {
    PairingSession session;
    RemoteStatus r = reply("usb", status);
    r.vpn = session_vpn();
    const auto view = merge_session_reply(session, std::move(r), "technician");
    ASSERT_FALSE(view.has_value()) << status;
    EXPECT_EQ(view.error().sentence(), early_vpn);
    EXPECT_FALSE(session.vpn.config.has_value());
  }
}

// Starting from a valid approved remote reply, each case breaks one credential rule. Every refusal
// also leaves the session with no credential.
TEST_F(SessionMerge, CredentialRules) {
  struct Case {
    const char* what;
    std::function<void(RemoteStatus&)> change;
    const char* sentence;
  };
  const std::vector<Case> cases = {
      {"approved remote without secret", [](RemoteStatus& r) { r.remote_secret.reset(); }, unavailable},
      {"approved usb with secret", [](RemoteStatus& r) { r.mode = "usb"; }, outside_approval},
      {"pending remote with secret",
       [](RemoteStatus& r) {
         // The vpn is removed together with the status change so that the early tunnel parameter
         // check, which runs first, does not fire; only the secret outside approval is left to
         // refuse.
         r.status = "pending";
         r.vpn.reset();
       },
       outside_approval},
      {"approved remote with secret, no vpn", [](RemoteStatus& r) { r.vpn.reset(); }, outside_approval},
      {"44 characters",
       [](RemoteStatus& r) { r.remote_secret = base::Secret::from(credential_text(0x11) + "A"); },
       invalid_credential},
      {"32 zero bytes",
       [](RemoteStatus& r) { r.remote_secret = base::Secret::from(credential_text(0)); },
       invalid_credential},
      {"non-zero trailing bits",
       [](RemoteStatus& r) {
         // Replacing the last character makes the final base64url digit carry bits beyond the 32
         // bytes, so the text is no longer the canonical form.
         std::string text = credential_text(0x01);
         text.back() = 'F';
         r.remote_secret = base::Secret::from(text);
       },
       invalid_credential},
      {"standard alphabet",
       [](RemoteStatus& r) {
         // Standard base64 of 0xFB bytes contains '+' and '/', which the url alphabet does not
         // allow. It is cut to 43 characters so that only the alphabet is wrong.
         r.remote_secret = base::Secret::from(
             base::base64_encode(std::vector<std::uint8_t>(32, 0xFB)).substr(0, 43));
       },
       invalid_credential},
  };
  for (const auto& c : cases) {
    PairingSession session;
    RemoteStatus r = approved_remote();
    c.change(r);
    const auto view = merge_session_reply(session, std::move(r), "technician");
    ASSERT_FALSE(view.has_value()) << c.what;
    EXPECT_EQ(view.error().sentence(), c.sentence) << c.what;
    EXPECT_FALSE(session.remote_credential.has_value()) << c.what;
  }
}

TEST_F(SessionMerge, CredentialOverThreeReplies) {
  PairingSession session = test::merged_session(approved_remote(0x11));
  ASSERT_TRUE(session.remote_credential.has_value());
  // The first byte tells which fill the held credential came from.
  EXPECT_EQ(session.remote_credential->data()[0], 0x11);

  // The same credential again is accepted.
  ASSERT_TRUE(merge_session_reply(session, approved_remote(0x11), "technician"));
  EXPECT_EQ(session.remote_credential->data()[0], 0x11);

  // A different one is refused and the session is left without any.
  const auto view = merge_session_reply(session, approved_remote(0x22), "technician");
  ASSERT_FALSE(view.has_value());
  EXPECT_EQ(view.error().sentence(), changed);
  EXPECT_FALSE(session.remote_credential.has_value());

  // With nothing held, a third reply with either credential is accepted.
  ASSERT_TRUE(merge_session_reply(session, approved_remote(0x22), "technician"));
  EXPECT_EQ(session.remote_credential->data()[0], 0x22);
}

// The tunnel is marked connected and named so that remote_session_ready holds beforehand; the
// closed reply must then make it false by dropping the credential.
TEST_F(SessionMerge, ClosedReplyDropsTheCredential) {
  PairingSession session = test::merged_session(approved_remote());
  session.vpn.status = vpn::VpnStatus::connected;
  session.vpn.tunnel_name = "KivoT1234abcd";
  EXPECT_TRUE(remote_session_ready(session));
  RemoteStatus closed = reply("remote", "closed");
  // A remote reply without a secret is accepted when it is closed, unlike an approved one, which
  // is refused with unavailable.
  ASSERT_TRUE(merge_session_reply(session, std::move(closed), "technician"));
  EXPECT_FALSE(session.remote_credential.has_value());
  EXPECT_FALSE(remote_session_ready(session));
  EXPECT_EQ(session.status.status, "closed");
}

// The technician edition demands exactly five digits. Four are refused, and session_id staying
// empty shows the refusal stored nothing.
TEST_F(SessionMerge, PairingCodeByEdition) {
  PairingSession technician;
  RemoteStatus four = reply("usb", "waiting");
  four.code = "1234";
  const auto refused = merge_session_reply(technician, std::move(four), "technician");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().sentence(), five_digits);
  EXPECT_FALSE(technician.status.session_id.has_value());

  PairingSession client;
  RemoteStatus any = reply("usb", "pending");
  any.code = "1234";
  // The client edition accepts any code and leaves it out of the view.
  const auto view = merge_session_reply(client, std::move(any), "client");
  ASSERT_TRUE(view.has_value());
  EXPECT_FALSE(view->code.has_value());

  // A later reply without a code takes the stored one away.
  PairingSession session;
  RemoteStatus with = reply("usb", "waiting");
  with.code = "54321";
  ASSERT_TRUE(merge_session_reply(session, std::move(with), "technician"));
  EXPECT_EQ(session.status.code, "54321");
  // The stored code follows the latest reply, and this pending reply carries none.
  ASSERT_TRUE(merge_session_reply(session, reply("usb", "pending"), "technician"));
  EXPECT_FALSE(session.status.code.has_value());
}

// An mtu of 1420 makes the tunnel parameters invalid. The earlier config and the whole earlier
// status, including the old peer label, are kept, but the credential is dropped.
TEST_F(SessionMerge, InvalidTunnelParametersKeepThePreviousOnes) {
  PairingSession session = test::merged_session(approved_remote());
  ASSERT_TRUE(session.vpn.config.has_value());
  const auto before = session.status;
  RemoteStatus next = approved_remote();
  next.vpn->mtu = 1420;
  next.peer_label = "changed";
  const auto view = merge_session_reply(session, std::move(next), "technician");
  ASSERT_FALSE(view.has_value());
  EXPECT_EQ(view.error().sentence(), "A configuração VPN contém rotas ou parâmetros não permitidos.");
  EXPECT_EQ(session.vpn.config->mtu, 1280);
  EXPECT_EQ(session.status, before);
  EXPECT_FALSE(session.remote_credential.has_value());
}

// Replies that fail several checks report the first in the merge's order.
TEST_F(SessionMerge, ChecksRunInOrder) {
  struct Case {
    const char* what;
    std::function<void(RemoteStatus&)> change;
    const char* sentence;
  };
  const std::vector<Case> cases = {
      {"mode before status",
       [](RemoteStatus& r) {
         // "video" is not a known mode, and its own sentence comes before the incompatible status.
         r.mode = "video";
         r.status = "expired";
       },
       "Modo de atendimento inválido."},
      {"status before identity",
       [](RemoteStatus& r) {
         r.status = "expired";
         r.session_id = "sess_other99";
       },
       incompatible},
      {"identity before early tunnel parameters",
       [](RemoteStatus& r) {
         r.session_id = "sess_other99";
         r.status = "pending";
       },
       identity},
      {"early tunnel parameters before the credential",
       [](RemoteStatus& r) { r.status = "pending"; }, early_vpn},
      {"credential before a changed credential and the code",
       [](RemoteStatus& r) {
         // All-zero bytes fail decoding before any comparison with the held 0x11 credential.
         r.remote_secret = base::Secret::from(credential_text(0));
         r.code = "1";
       },
       invalid_credential},
      {"changed credential before the code",
       [](RemoteStatus& r) {
         // The credential is valid but differs from the held one, so the changed check fires
         // before the one-digit code is examined.
         r.remote_secret = base::Secret::from(credential_text(0x33));
         r.code = "1";
       },
       changed},
      {"code before the tunnel parameters",
       [](RemoteStatus& r) {
         // Both the one-digit code and the mtu fail, and the code's sentence is reported.
         r.code = "1";
         r.vpn->mtu = 1420;
       },
       five_digits},
  };
  for (const auto& c : cases) {
    // Each session already holds credential 0x11, so an unchanged reply passes the changed check
    // and only the case's own change can refuse it.
    PairingSession session = test::merged_session(approved_remote(0x11));
    RemoteStatus r = approved_remote(0x11);
    c.change(r);
    const auto view = merge_session_reply(session, std::move(r), "technician");
    ASSERT_FALSE(view.has_value()) << c.what;
    EXPECT_EQ(view.error().sentence(), c.sentence) << c.what;
  }
}

// virtual_ip and peer_ip come from the tunnel config's address and peer; session_vpn(2) gives
// local .2 and peer .1. vpn_status comes from the tunnel state.
TEST_F(SessionMerge, ViewIsDerivedFromTheTunnelAndUsbRecords) {
  RemoteStatus approved = reply("usb", "approved");
  approved.vpn = session_vpn(2);
  approved.network_ready = true;
  approved.usb_transport_ready = false;
  PairingSession session = test::merged_session(std::move(approved));
  EXPECT_EQ(session.status.virtual_ip, "10.78.5.2");
  EXPECT_EQ(session.status.peer_ip, "10.78.5.1");
  EXPECT_EQ(session.status.vpn_status, "not_configured");
  EXPECT_FALSE(session.status.usb_transport_ready);

  session.vpn.status = vpn::VpnStatus::connected;
  // An attachment whose last field is false does not make the USB transport ready; only the next
  // one, with true, does.
  session.usb.attachments.push_back(UsbAttachment{"1-1", 0, "10.78.5.1", false});
  refresh_session_view(session);
  EXPECT_EQ(session.status.vpn_status, "connected");
  EXPECT_FALSE(session.status.usb_transport_ready);
  session.usb.attachments.push_back(UsbAttachment{"1-2", 1, "10.78.5.1", true});
  refresh_session_view(session);
  EXPECT_TRUE(session.status.usb_transport_ready);

  // Readiness also needs network_ready, so clearing it turns usb_transport_ready off even with a
  // ready attachment present.
  session.status.network_ready = false;
  refresh_session_view(session);
  EXPECT_FALSE(session.status.usb_transport_ready);

  // Without a tunnel config, both address fields of the view become empty.
  session.vpn.config.reset();
  refresh_session_view(session);
  EXPECT_FALSE(session.status.virtual_ip.has_value());
  EXPECT_FALSE(session.status.peer_ip.has_value());
}

// Fifteen token characters are refused while sixteen pass, and blanks inside a token bring a
// different sentence. A fully valid call keeps the token and the prepared vpn state and gives a
// 32-character lowercase hex local_id.
TEST_F(SessionMerge, NewSessionChecksTheTokenAndTheTunnelParametersFirst) {
  const auto authenticated = [](std::string token, RemoteStatus status) {
    return Authenticated{base::Secret::from(token), std::move(status)};
  };
  auto short_token = new_pairing_session(authenticated(std::string(15, 't'), reply("usb", "waiting")),
                                         vpn::VpnState{}, "technician");
  ASSERT_FALSE(short_token.has_value());
  EXPECT_EQ(short_token.error().sentence(), "Resposta de autenticação inválida.");

  auto spaced = new_pairing_session(authenticated("token with blanks", reply("usb", "waiting")),
                                    vpn::VpnState{}, "technician");
  ASSERT_FALSE(spaced.has_value());
  EXPECT_EQ(spaced.error().sentence(), "O servidor enviou uma resposta incompatível.");

  // The tunnel parameters' sentence comes before the merge's refusal of them.
  RemoteStatus pending = reply("usb", "pending");
  pending.vpn = session_vpn();
  // An endpoint outside the accepted list makes the parameters invalid, and that sentence wins
  // over early_vpn for this pending reply.
  pending.vpn->endpoint = "203.0.113.9:51829";
  auto early = new_pairing_session(authenticated(std::string(16, 't'), std::move(pending)),
                                   vpn::VpnState{}, "client");
  ASSERT_FALSE(early.has_value());
  EXPECT_EQ(early.error().sentence(), "A configuração VPN contém rotas ou parâmetros não permitidos.");

  vpn::VpnState prepared;
  prepared.public_key = "key";
  RemoteStatus waiting = reply("remote", "waiting");
  // The leading zero is kept, because the code is handled as text.
  waiting.code = "01234";
  auto session = new_pairing_session(authenticated(std::string(16, 't'), std::move(waiting)),
                                     std::move(prepared), "technician");
  ASSERT_TRUE(session.has_value()) << session.error().sentence();
  EXPECT_EQ(session->token.view(), std::string(16, 't'));
  EXPECT_EQ(session->vpn.public_key, "key");
  EXPECT_EQ(session->status.code, "01234");
  EXPECT_EQ(session->status.mode, "remote");
  EXPECT_FALSE(session->published_names.has_value());
  EXPECT_TRUE(session->usb.shares.empty());
  // confirmed_at equals the clock's current reading, which this test never advanced.
  EXPECT_EQ(session->confirmed_at, platform_.manual_clock().now());
  ASSERT_EQ(session->local_id.size(), 32u);
  EXPECT_EQ(session->local_id.find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
}  // namespace kivo::pairing
