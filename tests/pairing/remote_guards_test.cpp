// The stop that waits for remote desktop, the end of a remote session whose saved grant was
// revoked, and the guards of the viewer, clipboard and file commands.
#include <gtest/gtest.h>

#include "account/auth_state.h"
#include "lifecycle_fixture.h"
#include "pairing/remote_desktop.h"
#include "remote/viewer_window_state.h"

namespace kivo::pairing::test {
namespace {

class RemoteGuardsTest : public LifecycleTest {
 protected:
  // Returns an empty string on success or else the error sentence, so each expectation compares a
  // single string.
  std::string sharing(std::string_view label) {
    const auto result =
        require_sharing_authorization(label, auth_, viewer_, remote_.hooks(), *state_);
    return result ? "" : result.error().sentence();
  }

  // Signs in at the current manual time under the current auth generation; the applied result is
  // discarded.
  void sign_in() {
    const nlohmann::json reply = {{"technician", {{"name", "Ana"}, {"email", "ana@example.com"}}}};
    (void)account::apply_auth_reply(auth_, reply, clock().unix_seconds(),
                                    account::auth_generation(auth_));
  }

  std::shared_ptr<PairingState> state_ = make_state("technician");
  RemoteDesktopDouble remote_;
  account::AuthState auth_;
  remote::ViewerWindowState viewer_;
};

// The settle hook is replaced so it reports settled on the fourth check. Three sleeps of 100 ms
// (300 ms in all) fall between the failing checks, and the one stop carries no id.
TEST_F(RemoteGuardsTest, TheStopWaitsInStepsOfATenthOfASecondUntilRemoteDesktopSettles) {
  int checks = 0;
  RemoteDesktop hooks = remote_.hooks();
  hooks.remote_session_settled = [&] { return ++checks == 4; };
  remote_.set_status(remote_status("stopped", "sess_1234abcd"));
  const auto stopped = stop_remote_and_wait(hooks);
  ASSERT_TRUE(stopped.has_value());
  EXPECT_EQ(*stopped, remote_status("stopped", "sess_1234abcd"));
  EXPECT_EQ(clock().sleep_count(), 3U);
  EXPECT_EQ(clock().total_slept(), std::chrono::milliseconds(300));
  EXPECT_EQ(remote_.stops(), (std::vector<std::optional<std::string>>{std::nullopt}));
}

// With default, empty hooks the stop answers an empty snapshot without sleeping, and authorization
// is refused.
TEST_F(RemoteGuardsTest, WithoutRemoteDesktopEverythingAnswersAtOnce) {
  const RemoteDesktop none;
  const auto stopped = stop_remote_and_wait(none);
  ASSERT_TRUE(stopped.has_value());
  EXPECT_EQ(*stopped, remote::RemoteSnapshot{});
  EXPECT_EQ(clock().sleep_count(), 0U);
  EXPECT_FALSE(active_remote_session_id(none).has_value());
  EXPECT_EQ(require_remote_authorization(*state_, none).error().sentence(),
            remote_authorization_sentence);
}

// install records an authorization, but with no active session the check fails and stops whatever
// runs. Once the active id matches, the check passes without another stop; a different active id
// or a revoked grant fails it.
TEST_F(RemoteGuardsTest, OnlyAnActiveSessionWithAFreshAuthorizationPasses) {
  install(*state_, "remote", "approved");
  EXPECT_EQ(require_remote_authorization(*state_, remote_.hooks()).error().sentence(),
            remote_authorization_sentence);
  EXPECT_EQ(remote_.stops().size(), 1U) << "whatever runs is stopped";

  remote_.set_active("sess_1234abcd");
  EXPECT_TRUE(require_remote_authorization(*state_, remote_.hooks()));
  EXPECT_EQ(remote_.stops().size(), 1U);

  remote_.set_active("sess_other99");
  EXPECT_FALSE(require_remote_authorization(*state_, remote_.hooks()));
  remote_.set_active("sess_1234abcd");
  state_->saved_grant_revoked = true;
  EXPECT_FALSE(require_remote_authorization(*state_, remote_.hooks()));
}

TEST_F(RemoteGuardsTest, SharingNeedsTheSignInTheViewerOfTheSessionAndTheAuthorization) {
  install(*state_, "remote", "approved");
  remote_.set_active("sess_1234abcd");
  EXPECT_EQ(sharing("remote-viewer"), "Entre com sua conta de técnico.");
  sign_in();
  EXPECT_EQ(sharing("main"), "Abra o controle pela janela REMOTO.");
  viewer_.session_id = "sess_other99";
  EXPECT_EQ(sharing("remote-viewer"),
            "Esta janela pertence a outro atendimento. Abra o controle novamente.");
  viewer_.session_id = "sess_1234abcd";
  EXPECT_EQ(sharing("remote-viewer"), "");
  // 21 seconds is past the authorization's 20-second window.
  clock().advance(std::chrono::seconds(21));
  EXPECT_EQ(sharing("remote-viewer"), remote_authorization_sentence);
}

// Closing acts only once the saved grant is revoked. It then stops the host by session id, sends
// one DELETE, and empties the session slot.
TEST_F(RemoteGuardsTest, ARevokedGrantStopsItsHostAndEndsTheSession) {
  install(*state_, "remote", "approved");
  remote_.set_active("sess_1234abcd");
  close_finished_remote_session(*state_, remote_.hooks());
  EXPECT_TRUE(remote_.stops().empty()) << "not revoked: nothing happens";
  EXPECT_EQ(service_.request_count(), 0U);

  state_->saved_grant_revoked = true;
  close_finished_remote_session(*state_, remote_.hooks());
  EXPECT_EQ(remote_.stops(), (std::vector<std::optional<std::string>>{"sess_1234abcd"}));
  EXPECT_EQ(requests("DELETE", "/v1/session").size(), 1U);
  EXPECT_EQ(installed(*state_), nullptr);
}

}  // namespace
}  // namespace kivo::pairing::test
