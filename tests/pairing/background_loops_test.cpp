// The background loops, one tick at a time on the manual clock, against the service double and
// the account service beside it: the technician watchdog, the session watcher with the tray's
// requests and the other threads' signals, and the host loop; then the loops themselves started
// as the setup hook starts them.
#include <gtest/gtest.h>

#include <thread>

#include "account/account_files.h"
#include "account/account_double.h"
#include "account/account_operations.h"
#include "account/auth_state.h"
#include "lifecycle_fixture.h"
#include "pairing/background_loops.h"
#include "pairing/remote_readiness.h"
#include "remote/privacy_cover_signal.h"
#include "remote/viewer_window_state.h"
#include "saved/saved_state.h"
#include "saved/tray_signals.h"
#include "support/fake_host.h"

namespace kivo::pairing::test {
namespace {

using kivo::test::ScriptedReply;

// Fixture for driving one loop tick at a time. It holds the shared states a SessionLifecycle
// points at, and starts a fake host only when a test asks for app(). The tray word, the tray-icon
// flag and the privacy-cover flag are process-wide, so they are reset both when a test starts and
// when it ends; one test's leftover word cannot steer the next.
class LoopsTest : public LifecycleTest {
 protected:
  LoopsTest() {
    saved::tray_command = saved::tray_none;
    saved::tray_icon_present = false;
    remote::privacy_cover_ended_locally = false;
  }
  // A host started through app() is told to exit with code 0 and is waited for before the members
  // go. Tests that already waited for it clear host_started_ so this step is skipped.
  ~LoopsTest() override {
    if (host_started_) {
      host_.app().exit(0);
      host_.wait();
    }
    saved::tray_command = saved::tray_none;
    saved::tray_icon_present = false;
    remote::privacy_cover_ended_locally = false;
  }

  // The states and hooks of one edition; the account service is the double's.
  SessionLifecycle life(std::string_view edition) {
    // Each call makes a fresh pairing state and stores it in state_, so later install calls go
    // into the latest edition's state. The watchdog test relies on this when it switches to the
    // client edition.
    SessionLifecycle out;
    out.pairing = state_ = make_state(edition);
    out.auth = auth_;
    out.saved = saved_;
    out.viewer = viewer_;
    out.resident_hidden = resident_;
    out.remote = remote_.hooks();
    // The tray hook only counts its calls, so tests can tell whether an exit path closed the tray
    // and how often.
    out.close_resident_tray = [this] { ++tray_closes_; };
    return out;
  }

  platform::App& app() {
    // The first call starts the host with one hidden window labelled main, which the watcher's
    // tray requests act on; later calls reuse it.
    if (!host_started_) {
      platform::HostConfig config;
      config.identifier = "com.kivousb.test";
      platform::WindowSpec main;
      main.label = "main";
      main.visible = false;
      config.windows.push_back(main);
      EXPECT_TRUE(host_.start(config, {}));
      host_started_ = true;
    }
    return host_.app();
  }

  // A sign-in confirmed now whose kept token the account service does not know.
  void sign_in_with_unknown_token() {
    const auto now = clock().unix_seconds();
    const nlohmann::json reply = {{"technician", {{"name", "Ana"}, {"email", "ana@example.com"}}}};
    // The reply is applied at the current generation and marks the technician active as of now.
    // The 43-character token saved beside it is one the service double does not know, so a later
    // validation fails.
    ASSERT_EQ(account::apply_auth_reply(*auth_, reply, now, account::auth_generation(*auth_)).status,
              account::AuthWord::active);
    ASSERT_TRUE(account::save_session_file(std::string(43, 'k'), now));
  }

  // An approved remote session whose tunnel has the status given.
  std::shared_ptr<PairingSession> install_with_tunnel(vpn::VpnStatus status) {
    const auto session = install(*state_, "remote", "approved");
    // The tunnel status is set on the installed session before its view is refreshed, so the loop
    // sees the new status.
    session->vpn.status = status;
    refresh_session_view(*session);
    return session;
  }

  // One host-loop tick whose refresh the service answers: approved, with the network as given.
  void host_tick(const SessionLifecycle& l, ClientHostMemory& memory, bool network_ready = true) {
    // Each tick sends a GET for the session, so a reply for sess_1234abcd, the id install gives,
    // is scripted before every call.
    service_.script("GET", "/v1/session",
                    ScriptedReply::json(200, status_body("remote", "approved", "sess_1234abcd",
                                                         network_ready)));
    client_host_loop_tick(l, memory);
  }

  // Request counts recorded by the service double stand as evidence of validations and session
  // ends.
  std::size_t validations() { return requests("POST", "/vimbo/api/app/validate").size(); }
  std::size_t deletes() { return requests("DELETE", "/v1/session").size(); }

  // Pointed at the double's account path, so logins and validations are answered by service_.
  std::shared_ptr<account::AuthState> auth_ = std::make_shared<account::AuthState>(
      account::test::endpoint_at(service_.url("/vimbo/api/app")));
  std::shared_ptr<saved::SavedMachinesState> saved_ = std::make_shared<saved::SavedMachinesState>();
  std::shared_ptr<remote::ViewerWindowState> viewer_ = std::make_shared<remote::ViewerWindowState>();
  std::shared_ptr<std::atomic<bool>> resident_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<PairingState> state_;
  RemoteDesktopDouble remote_;
  int tray_closes_ = 0;
  test_support::FakeHost host_;
  bool host_started_ = false;
};

// ---- technician_watchdog ----------------------------------------------------------------------

TEST_F(LoopsTest, TheWatchdogEndsTheAttendanceOfATechnicianWhoseSignInLapsed) {
  const auto l = life("technician");
  sign_in_with_unknown_token();
  install(*state_, "remote", "approved");
  remote_.set_active("sess_1234abcd");
  // The confirmation is trusted for 300 s; then the gate fails and the watchdog asks the service.
  clock().advance(std::chrono::seconds(301));
  // Precondition: 301 s after the confirmation the local gate no longer passes, so the tick must
  // ask the service.
  ASSERT_FALSE(account::require_technician_session(*auth_));

  // One tick asks once. On the failed validation it stops the remote host with no session id,
  // sends one DELETE and removes the installed session.
  technician_watchdog_tick(l);
  EXPECT_EQ(validations(), 1U);
  EXPECT_EQ(remote_.stops(), (std::vector<std::optional<std::string>>{std::nullopt}));
  EXPECT_EQ(deletes(), 1U);
  EXPECT_EQ(installed(*state_), nullptr);
}

TEST_F(LoopsTest, TheWatchdogLeavesASignedInTechnicianAlone) {
  const auto l = life("technician");
  // The double accepts this login, so its token validates on the one check and nothing is stopped
  // or deleted.
  const auto login = account::login_technician(*auth_, "tecnico@kivo.test",
                                               base::Secret::from("demonstracao-2026"), false);
  ASSERT_EQ(login.status, account::AuthWord::active);
  install(*state_, "remote", "approved");
  technician_watchdog_tick(l);
  EXPECT_EQ(validations(), 1U);
  EXPECT_TRUE(remote_.stops().empty());
  EXPECT_EQ(deletes(), 0U);
  EXPECT_NE(installed(*state_), nullptr);
}

TEST_F(LoopsTest, TheWatchdogAsksNothingWithoutALiveSessionOrInTheClientEdition) {
  sign_in_with_unknown_token();
  clock().advance(std::chrono::seconds(301));
  const auto technician = life("technician");
  // Three technician ticks with nothing live: no session, a closed remote one and a rejected USB
  // one.
  technician_watchdog_tick(technician);  // no session
  install(*state_, "remote", "closed");
  technician_watchdog_tick(technician);
  install(*state_, "usb", "rejected");
  technician_watchdog_tick(technician);

  // life makes a new state here, so the approved session below lives in the client state while the
  // technician lifecycle keeps the old one.
  const auto client = life("client");
  install(*state_, "remote", "approved");
  technician_watchdog_tick(client);
  EXPECT_EQ(validations(), 0U);
  EXPECT_EQ(deletes(), 0U);
  EXPECT_TRUE(remote_.stops().empty());
  EXPECT_NE(installed(*state_), nullptr);
}

// ---- session_watcher ------------------------------------------------------------------------

TEST_F(LoopsTest, TrayRequestOneShowsTheMainWindowOnce) {
  const auto l = life("client");
  resident_->store(true);
  saved::tray_command = saved::tray_show_main_window;
  // The tick takes the word, clears the resident flag and runs unminimize, show and set_focus on
  // the main window, in that order.
  EXPECT_EQ(session_watcher_tick(l, app()), WatcherNext::keep_watching);
  EXPECT_EQ(saved::tray_command.load(), saved::tray_none);
  EXPECT_FALSE(resident_->load());
  EXPECT_EQ(host_.operation_names("main"),
            (std::vector<std::string>{"unminimize", "show", "set_focus"}));
  EXPECT_TRUE(host_.window_state("main")->visible);
  // Taken once: the next tick does nothing more.
  (void)session_watcher_tick(l, app());
  EXPECT_EQ(host_.operation_names("main").size(), 3U);
}

TEST_F(LoopsTest, TheTechnicianEditionNeverTakesTheTrayWord) {
  const auto l = life("technician");
  saved::tray_command = saved::tray_end_session_and_exit;
  EXPECT_EQ(session_watcher_tick(l, app()), WatcherNext::keep_watching);
  // The technician watcher leaves even the exit word in place.
  EXPECT_EQ(saved::tray_command.load(), saved::tray_end_session_and_exit);
}

TEST_F(LoopsTest, TrayRequestTwoEndsTheAttendanceAndTheWatcherGoesOn) {
  const auto l = life("client");
  install(*state_, "remote", "approved");
  saved::tray_command = saved::tray_end_session;
  // Ending the session stops the host, sends one DELETE and drops the session, but the watcher
  // keeps running and the tray stays.
  EXPECT_EQ(session_watcher_tick(l, app()), WatcherNext::keep_watching);
  EXPECT_EQ(saved::tray_command.load(), saved::tray_none);
  EXPECT_EQ(remote_.stops().size(), 1U);
  EXPECT_EQ(deletes(), 1U);
  EXPECT_EQ(installed(*state_), nullptr);
  (void)session_watcher_tick(l, app());
  // The word was consumed, so the second tick sends no second DELETE.
  EXPECT_EQ(deletes(), 1U);
  EXPECT_EQ(tray_closes_, 0);
}

TEST_F(LoopsTest, TrayRequestThreeExitsWhenTheComputerIsCleanEvenIfTheServiceRefused) {
  const auto l = life("client");
  install(*state_, "remote", "approved");
  // The service refuses the DELETE with 503, yet nothing local is left over, so the tick still
  // asks to exit.
  service_.script("DELETE", "/v1/session", ScriptedReply::json(503, "{}"));
  saved::tray_command = saved::tray_end_session_and_exit;
  EXPECT_EQ(session_watcher_tick(l, app()), WatcherNext::exit_requested);
  EXPECT_EQ(tray_closes_, 1);
  // The exit closes the host with code 0; host_started_ is cleared so the destructor does not wait
  // again.
  EXPECT_EQ(host_.wait(), 0);
  host_started_ = false;
  EXPECT_NE(installed(*state_), nullptr) << "kept, closed, for the service's confirmation";
}

TEST_F(LoopsTest, TrayRequestThreeWithLeftoversKeepsTheApplication) {
  const auto l = life("client");
  // A tunnel service marked installed is a leftover the tick cannot remove, so the exit is
  // refused. The word is consumed, but the tray and the window stay.
  install(*state_, "remote", "approved")->vpn.service_installed = true;  // cannot be removed here
  saved::tray_command = saved::tray_end_session_and_exit;
  EXPECT_EQ(session_watcher_tick(l, app()), WatcherNext::keep_watching);
  EXPECT_EQ(saved::tray_command.load(), saved::tray_none);
  EXPECT_EQ(tray_closes_, 0);
  EXPECT_FALSE(host_.window_state("main")->destroyed);
}

TEST_F(LoopsTest, ThePrivacyCoversLocalEndStopsAndEndsWithoutWaiting) {
  const auto l = life("client");
  install(*state_, "remote", "approved");
  remote_.set_settles(false);  // a wait would take 30 s of the clock
  // The clock must not move: the local end stops the host and ends the session without waiting for
  // it to settle.
  const auto start = clock().now();
  remote::privacy_cover_ended_locally = true;
  (void)session_watcher_tick(l, app());
  EXPECT_FALSE(remote::privacy_cover_ended_locally.load());
  EXPECT_EQ(remote_.stops().size(), 1U);
  EXPECT_EQ(installed(*state_), nullptr);
  EXPECT_EQ(clock().now(), start);
}

TEST_F(LoopsTest, ARevocationThatEndedTheSessionStopsItsHostAndEndsIt) {
  const auto l = life("client");
  install(*state_, "remote", "approved");
  remote_.set_active("sess_1234abcd");
  // Both revocation flags are set. The tick clears the ended-session flag and stops the host by
  // its active id.
  state_->saved_grant_revoked = true;
  saved_->revocation_ended_session = true;
  (void)session_watcher_tick(l, app());
  EXPECT_FALSE(saved_->revocation_ended_session.load());
  EXPECT_EQ(remote_.stops().front(), "sess_1234abcd");
  EXPECT_EQ(installed(*state_), nullptr);
}

TEST_F(LoopsTest, ALapsedAuthorizationStopsTheHostButKeepsThePairingSession) {
  const auto l = life("client");
  install(*state_, "remote", "approved");
  remote_.set_active("sess_1234abcd");
  (void)session_watcher_tick(l, app());
  EXPECT_TRUE(remote_.stops().empty()) << "fresh: nothing to stop";
  clock().advance(std::chrono::seconds(21));
  (void)session_watcher_tick(l, app());
  EXPECT_EQ(remote_.stops(), (std::vector<std::optional<std::string>>{"sess_1234abcd"}));
  EXPECT_NE(installed(*state_), nullptr);
  EXPECT_EQ(deletes(), 0U);
}

// ---- client_host_loop --------------------------------------------------------------------------

TEST_F(LoopsTest, AFailedHostEndsItsOwnPairingSessionOnly) {
  const auto l = life("client");
  ClientHostMemory memory;
  // The pending session is sess_aaaa1111. An error status carrying sess_bbbb2222 belongs to
  // another session and is ignored, while one carrying this id ends it with one DELETE.
  install(*state_, "remote", "pending", "sess_aaaa1111");
  service_.script("DELETE", "/v1/session", ScriptedReply::json(200, R"({"ok":true})"));
  remote_.set_status(remote_status("error", "sess_bbbb2222"));
  client_host_loop_tick(l, memory);
  EXPECT_NE(installed(*state_), nullptr) << "an older session's host leaves this one alone";
  remote_.set_status(remote_status("error", "sess_aaaa1111"));
  client_host_loop_tick(l, memory);
  EXPECT_EQ(installed(*state_), nullptr);
  EXPECT_EQ(deletes(), 1U);
}

TEST_F(LoopsTest, TheHostLoopRefreshesApprovedRemoteSessionsAndEndsFinishedOnes) {
  const auto l = life("technician");
  ClientHostMemory memory;
  install(*state_, "remote", "approved");
  service_.script("GET", "/v1/session", ScriptedReply::json(200, status_body("remote", "approved")));
  // After 15 s the tick refreshes once. Another 15 s later the authorization is still fresh,
  // because that refresh renewed it.
  clock().advance(std::chrono::seconds(15));
  client_host_loop_tick(l, memory);
  EXPECT_EQ(requests("GET", "/v1/session").size(), 1U);
  clock().advance(std::chrono::seconds(15));
  EXPECT_TRUE(remote_authorization_fresh(*state_, "sess_1234abcd")) << "renewed by the refresh";

  // A closed status from the refresh ends the session. In the technician edition the loop never
  // starts the host itself.
  service_.script("GET", "/v1/session", ScriptedReply::json(200, status_body("remote", "closed")));
  client_host_loop_tick(l, memory);
  EXPECT_EQ(installed(*state_), nullptr);
  EXPECT_EQ(deletes(), 1U);
  EXPECT_TRUE(remote_.starts().empty()) << "the technician's host is started by its page";
}

TEST_F(LoopsTest, TheClientStartsTheHostOnceTheNetworkIsReadyAndOnlyOnce) {
  const auto l = life("client");
  ClientHostMemory memory;
  const auto session = install_with_tunnel(vpn::VpnStatus::connecting);

  // Tunnel still connecting, network not ready: neither activated again nor started.
  host_tick(l, memory, /*network_ready=*/false);
  EXPECT_TRUE(records("vpn.activate").empty());
  EXPECT_TRUE(remote_.starts().empty());

  // The service sees both ends; the tunnel is connected: the host starts once.
  session->vpn.status = vpn::VpnStatus::connected;
  // Three ready ticks with a connected tunnel start the host once. Memory keeps the started id,
  // and no later tick starts it again.
  for (int tick = 0; tick < 3; ++tick) host_tick(l, memory);
  EXPECT_EQ(remote_.starts(), std::vector<std::string>{"sess_1234abcd"});
  EXPECT_EQ(memory.session_id, "sess_1234abcd");
}

TEST_F(LoopsTest, AFailedStartIsTriedAgainOnTheNextTick) {
  const auto l = life("client");
  ClientHostMemory memory;
  install(*state_, "remote", "approved");
  remote_.set_start_failure("A porta do acesso remoto está ocupada.");
  host_tick(l, memory);
  // A failed start leaves memory empty, so the next tick tries again; the double records both
  // attempts.
  EXPECT_FALSE(memory.session_id.has_value());
  remote_.set_start_failure(std::nullopt);
  host_tick(l, memory);
  EXPECT_EQ(remote_.starts().size(), 2U);
  EXPECT_EQ(memory.session_id, "sess_1234abcd");
}

TEST_F(LoopsTest, AnUnconnectedTunnelIsActivatedByTheClientsHostLoop) {
  const auto l = life("client");
  ClientHostMemory memory;
  // Neither the tunnel nor the network is ready, so no host start follows the activation.
  install_with_tunnel(vpn::VpnStatus::not_configured);
  host_tick(l, memory, /*network_ready=*/false);
  // The activation ran (it cannot succeed without WireGuard here) and wrote its record.
  EXPECT_FALSE(records("vpn.activate").empty());
  EXPECT_TRUE(remote_.starts().empty());
}

// ---- the loops ----------------------------------------------------------------------------------

TEST_F(LoopsTest, TheStartedLoopsRunTheirTicksUntilStopped) {
  auto l = std::make_shared<SessionLifecycle>(life("client"));
  std::atomic<int> polls{0};
  // The poll loop is replaced by one that counts its 4 s sleeps until stopped; the count shows
  // that this loop ran.
  l->saved_poll_loop = [&](std::stop_token stop) {
    while (pairing_clock().sleep_unless_stopped(std::chrono::seconds(4), stop)) ++polls;
  };
  resident_->store(true);
  saved::tray_command = saved::tray_show_main_window;
  auto loops = start_background_loops(l, app());
  EXPECT_EQ(loops->size(), 4U);
  // The manual clock lets every loop spin through its schedule at once.
  while (saved::tray_command.load() != saved::tray_none || polls.load() == 0) {
    std::this_thread::yield();
  }
  loops.reset();
  EXPECT_FALSE(resident_->load());
  EXPECT_TRUE(host_.window_state("main")->visible);
}

TEST_F(LoopsTest, TheWatcherLoopEndsAfterAnExitRequest) {
  const auto l = life("client");
  // With no session the exit word needs no cleanup, so the watcher asks the host to exit and its
  // loop ends.
  saved::tray_command = saved::tray_end_session_and_exit;
  // The host runs before the watcher starts, so the wait below waits for the watcher's exit.
  platform::App& application = app();
  std::jthread watcher([&](std::stop_token stop) { session_watcher(l, application, stop); });
  EXPECT_EQ(host_.wait(), 0);
  host_started_ = false;
  watcher.join();
  EXPECT_EQ(tray_closes_, 1);
}

TEST_F(LoopsTest, ALoopOutlivesATickThatThrows) {
  auto l = life("client");
  std::atomic<int> asked{0};
  // The first call throws and the second sets the exit word. Two calls in all show the loop
  // survived the throw and stopped at the exit.
  l.remote.active_remote_session_id = [&]() -> std::optional<std::string> {
    const int call = ++asked;
    if (call == 1) throw std::runtime_error("remote desktop failed");
    if (call == 2) saved::tray_command = saved::tray_end_session_and_exit;
    return std::nullopt;
  };
  platform::App& application = app();
  std::jthread watcher([&](std::stop_token stop) { session_watcher(l, application, stop); });
  EXPECT_EQ(host_.wait(), 0);
  host_started_ = false;
  watcher.join();
  EXPECT_EQ(asked.load(), 2);
}

}  // namespace
}  // namespace kivo::pairing::test
