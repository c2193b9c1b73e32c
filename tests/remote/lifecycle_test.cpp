// The remote session record and its lifecycle: starts, stops, settling, the snapshot and its
// windows, the summary, socket registration, the rule removal and a thread that cannot start.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "remote/remote_lifecycle.h"
#include "remote/remote_session.h"
#include "remote_fixture.h"
#include "support/journal_records.h"
#include "support/temp_platform.h"

namespace kivo::remote {
namespace {

using namespace std::chrono_literals;
using testing::session_a;
using testing::session_b;
using testing::start_params;

// The exact dump of an idle state under the default request. effectiveSettings is that request's
// derivation, and the top-level quality and targetFps follow it (65, 15), not the requested 75 and
// 30. Keys keep the writer's order, unlike the summary's sorted ones.
constexpr std::string_view default_idle_bytes =
    R"({"state":"idle","role":"","sessionId":null,"width":0,"height":0,"fps":0,"quality":65,)"
    R"("frames":0,"bytes":0,"message":null,"controlEnabled":false,)"
    R"("settings":{"mode":"auto","width":1920,"height":1080,"fps":30,"bitrateKbps":6000,"quality":75},)"
    R"("effectiveSettings":{"mode":"auto","width":1280,"height":720,"fps":15,"bitrateKbps":4000,"quality":65},)"
    R"("configurationPending":false,"targetFps":15,"rttMs":0,"encodeMs":0,"bitrateKbps":0,)"
    R"("privacyEnabled":false,"privacyPending":false,"privacyError":null})";

using testing::eventually;

// Members are built in declaration order, so side exists before held_services copies it into the
// state's lambdas. platform is built first and so is destroyed last.
class Lifecycle : public ::testing::Test {
 protected:
  test_support::TempPlatform platform{test_support::TestClock::manual};
  std::shared_ptr<testing::HeldSide> side = std::make_shared<testing::HeldSide>();
  RemoteState state{testing::held_services(side)};

  // The gate opens first: a test that closed it would otherwise leave its session thread blocked
  // in HeldSide::run, and the session would never settle. Settling the counted threads in this
  // body, before any member is destroyed, keeps a last journal write from outliving platform.
  ~Lifecycle() override {
    side->open_gate();
    (void)stop_remote_session(state);
    eventually([&] { return remote_session_settled(state); });
    // A settled session's thread may still be writing its last journal record.
    EXPECT_TRUE(testing::settle_counted_threads());
  }
};

TEST_F(Lifecycle, IdleSnapshotBytes) {
  EXPECT_EQ(snapshot_json(remote_status_snapshot(state)).dump(), default_idle_bytes);
  // Stopping an idle state makes no record and returns the same idle bytes.
  EXPECT_EQ(snapshot_json(stop_remote_session(state)).dump(), default_idle_bytes);
  {
    std::lock_guard lock(state.settings_mutex);
    // Manual settings become the effective ones unchanged, so quality 60 and targetFps 20 below
    // come straight from them.
    state.settings = {StreamMode::manual, 1600, 900, 20, 3000, 60};
  }
  EXPECT_EQ(
      snapshot_json(remote_status_snapshot(state)).dump(),
      R"({"state":"idle","role":"","sessionId":null,"width":0,"height":0,"fps":0,"quality":60,)"
      R"("frames":0,"bytes":0,"message":null,"controlEnabled":false,)"
      R"("settings":{"mode":"manual","width":1600,"height":900,"fps":20,"bitrateKbps":3000,"quality":60},)"
      R"("effectiveSettings":{"mode":"manual","width":1600,"height":900,"fps":20,"bitrateKbps":3000,"quality":60},)"
      R"("configurationPending":false,"targetFps":20,"rttMs":0,"encodeMs":0,"bitrateKbps":0,)"
      R"("privacyEnabled":false,"privacyPending":false,"privacyError":null})");
}

// Seventeen keys: the snapshot's keys without sessionId, message, configurationPending and
// privacyError, sorted by name at every level.
TEST_F(Lifecycle, SummaryKeepsSeventeenKeysInByteOrder) {
  EXPECT_EQ(remote_summary(state).dump(),
            R"({"bitrateKbps":0,"bytes":0,"controlEnabled":false,)"
            R"("effectiveSettings":{"bitrateKbps":4000,"fps":15,"height":720,"mode":"auto","quality":65,"width":1280},)"
            R"("encodeMs":0,"fps":0,"frames":0,"height":0,"privacyEnabled":false,"privacyPending":false,)"
            R"("quality":65,"role":"","rttMs":0,)"
            R"("settings":{"bitrateKbps":6000,"fps":30,"height":1080,"mode":"auto","quality":75,"width":1920},)"
            R"("state":"idle","targetFps":15,"width":0})");
}

TEST_F(Lifecycle, StartsOnceForAnIdAndRefusesAnotherWhileTheFirstCleansUp) {
  const auto first = start_remote_session(state, start_params("client"));
  ASSERT_TRUE(first);
  // A first start answers with its snapshot: starting, its id and role, and effective settings
  // derived from the default 1920×1080 request.
  EXPECT_EQ(first->state, "starting");
  EXPECT_EQ(first->session_id, std::string(session_a));
  EXPECT_EQ(first->role, "client");
  EXPECT_EQ(first->effective_settings, (StreamSettings{StreamMode::automatic, 1280, 720, 15, 4000, 65}));
  const auto record = state.session;

  // The same id while active: its snapshot, nothing replaced.
  ASSERT_TRUE(start_remote_session(state, start_params("client")));
  EXPECT_EQ(state.session, record);
  EXPECT_EQ(active_remote_session_id(state), std::string(session_a));

  // Another id: the running session is stopped, the start refused until its thread finished.
  side->close_gate();
  // This refused start is what stops session_a, which is why the status reads stopped while the
  // record is still the old one.
  const auto other = start_remote_session(state, start_params("client", session_b));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().sentence(), previous_cleanup_sentence);
  EXPECT_EQ(state.session, record);
  EXPECT_EQ(remote_status_snapshot(state).state, "stopped");
  EXPECT_EQ(active_remote_session_id(state), std::nullopt);
  EXPECT_FALSE(remote_session_settled(state));
  // The same id again after its stop is no longer "the running session".
  EXPECT_FALSE(start_remote_session(state, start_params("client")));

  // Once the held thread returns and the state settles, the start with session_b replaces the
  // record.
  side->open_gate();
  ASSERT_TRUE(eventually([&] { return remote_session_settled(state); }));
  const auto next = start_remote_session(state, start_params("client", session_b));
  ASSERT_TRUE(next);
  EXPECT_NE(state.session, record);
  EXPECT_EQ(next->session_id, std::string(session_b));
}

TEST_F(Lifecycle, RefusedParametersChangeNothing) {
  auto params = start_params("client");
  // Upper-case hex is refused before any record is made.
  params.session_id = "0123456789ABCDEF0123456789abcdef";
  const auto refused = start_remote_session(state, std::move(params));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().sentence(), "A autorização do acesso remoto é inválida.");
  EXPECT_EQ(state.session, nullptr);
}

TEST_F(Lifecycle, StopAndFailTransitions) {
  ASSERT_TRUE(start_remote_session(state, start_params("technician", session_a, true)));
  auto& session = *state.session;
  // A stop naming another session leaves this one alone.
  EXPECT_EQ(stop_remote_session(state, session_b).state, "starting");
  // From starting, a false mark gives waiting, and a true one gives connected with control
  // enabled.
  mark_channel_ready(session, false);
  EXPECT_EQ(remote_snapshot(session).state, "waiting");
  mark_channel_ready(session, true);
  EXPECT_EQ(remote_snapshot(session).state, "connected");
  EXPECT_TRUE(remote_snapshot(session).control_enabled);

  // These are set so the failure can show what it clears (control, both pending flags, the frame)
  // and what it keeps (frames 3, width 1280).
  session.pending_configure_id.store(4);
  session.privacy_pending.store(true);
  {
    std::lock_guard lock(session.latest_frame_mutex);
    session.latest_frame = {0xFF, 0xD8};
  }
  session.frames.store(3);
  session.width.store(1280);
  fail_remote_session(session, "A falha.");
  auto failed = remote_snapshot(session);
  EXPECT_EQ(failed.state, "error");
  EXPECT_EQ(failed.message, "A falha.");
  EXPECT_FALSE(failed.control_enabled);
  EXPECT_FALSE(failed.configuration_pending);
  EXPECT_FALSE(failed.privacy_pending);
  EXPECT_EQ(failed.frames, 3u);
  EXPECT_EQ(failed.width, 1280u);
  EXPECT_TRUE(session.latest_frame.empty());

  // A ready mark after the end sets the flag and leaves the status.
  session.control_ready.store(false);
  mark_channel_ready(session, false);
  EXPECT_EQ(remote_snapshot(session).state, "error");

  // An explicit stop turns the error into "stopped" and clears its message; a later failure is
  // dropped.
  const auto stopped = stop_remote_session(state, session_a);
  EXPECT_EQ(stopped.state, "stopped");
  EXPECT_EQ(stopped.message, std::nullopt);
  fail_remote_session(session, "Outra falha.");
  EXPECT_EQ(remote_snapshot(session).state, "stopped");
  EXPECT_EQ(remote_snapshot(session).message, std::nullopt);
  // A normal end of a thread after the stop keeps what the stop left.
  finish_if_active(session, "stopped", std::nullopt);
  EXPECT_EQ(remote_snapshot(session).state, "stopped");
}

// After a failure, a thread's normal finish changes neither state nor message, whereas an explicit
// stop does overwrite an error.
TEST_F(Lifecycle, ANormalEndAfterAnotherThreadsFailureKeepsTheError) {
  ASSERT_TRUE(start_remote_session(state, start_params("client")));
  auto& session = *state.session;
  fail_remote_session(session, "O controle falhou.");
  finish_if_active(session, "stopped", std::nullopt);
  EXPECT_EQ(remote_snapshot(session).state, "error");
  EXPECT_EQ(remote_snapshot(session).message, "O controle falhou.");
}

TEST_F(Lifecycle, AStopOverlappingAFailureThatBeganFirstWins) {
  ASSERT_TRUE(start_remote_session(state, start_params("technician", session_a, true)));
  auto& session = *state.session;
  // Held so that both endings are in flight together: the failure takes ticket 1 and makes the
  // session inactive, then the stop takes ticket 2, and both threads are joined only after the
  // unlock. The stop's clean stopped state wins although the failure began first.
  std::unique_lock hold(session.action_lock);
  std::thread failing([&] { fail_remote_session(session, "O canal caiu."); });
  ASSERT_TRUE(eventually([&] { return session.finish_tickets.load() == 1 && !session.is_active(); }));
  std::thread stopping([&] { (void)stop_remote_session(state); });
  ASSERT_TRUE(eventually([&] { return session.finish_tickets.load() == 2; }));
  hold.unlock();
  failing.join();
  stopping.join();
  EXPECT_EQ(remote_snapshot(session).state, "stopped");
  EXPECT_EQ(remote_snapshot(session).message, std::nullopt);
}

TEST_F(Lifecycle, WindowsGiveFrameRateAndBitRate) {
  struct Case {
    std::string_view role;
    int frames;
    std::uint64_t bytes_each;
    std::uint32_t fps;
    std::uint32_t kbps;
  };
  // The expected values fit counts over the last two seconds with integer division. 61 frames of
  // 100 bytes give 30 fps and 6100 × 8 / 2000 ms = 24 kbps; one 500000-byte frame gives 0 fps and
  // 2000 kbps. The technician keeps the frame rate but shows 0 kbps.
  const Case cases[] = {{"client", 61, 100, 30, 24}, {"client", 7, 1000, 3, 28},
                        {"client", 1, 500000, 0, 2000}, {"technician", 7, 1000, 3, 0}};
  for (const auto& c : cases) {
    RemoteSession session(start_params(c.role, session_a, c.role == "technician"),
                          state.services);
    // Time passes before stamping, so even a stamp 2000 ms back from now is later than the
    // session's creation.
    platform.manual_clock().advance(10s);
    const std::uint64_t now = session.now_ms();
    for (int i = 0; i < c.frames; ++i) session.frame_window.append(now - 10, c.bytes_each);
    const auto snapshot = remote_snapshot(session);
    EXPECT_EQ(snapshot.fps, c.fps) << c.frames;
    EXPECT_EQ(snapshot.bitrate_kbps, c.kbps) << c.frames;
  }
  RemoteSession session(start_params("client"), state.services);
  platform.manual_clock().advance(10s);
  // The window's edge: the stamp exactly 2000 ms old is left out and the 1999 ms one is counted,
  // so 1000 × 8 / 2000 = 4 kbps.
  session.frame_window.append(session.now_ms() - 2000, 1000);
  session.frame_window.append(session.now_ms() - 1999, 1000);
  EXPECT_EQ(remote_snapshot(session).bitrate_kbps, 4u);
  // The technician shows the rate of the last status reply.
  RemoteSession technician(start_params("technician", session_a, true), state.services);
  // The technician's bitrate is whatever reported_bitrate_kbps last held.
  technician.reported_bitrate_kbps.store(1234);
  EXPECT_EQ(remote_snapshot(technician).bitrate_kbps, 1234u);
}

TEST_F(Lifecycle, SocketsRegisteredAfterTheEndAreShutDown) {
  ASSERT_TRUE(start_remote_session(state, start_params("client")));
  auto& session = *state.session;
  auto listener = platform::TcpListener::bind(0x7F000001, 0, 4);
  ASSERT_TRUE(listener);
  auto client = platform::TcpSocket::connect(0x7F000001, 0x7F000001, listener->port(), 5000ms);
  ASSERT_TRUE(client);
  ASSERT_TRUE(track_remote_socket(session, *client));
  (void)stop_remote_session(state);
  std::uint8_t byte[1];
  EXPECT_FALSE(client->read_exact(byte));  // the registered copy was shut down

  auto late = platform::TcpSocket::connect(0x7F000001, 0x7F000001, listener->port(), 5000ms);
  ASSERT_TRUE(late);
  // After the end, registration is refused and the socket is shut down anyway, so its own read
  // reports end of stream instead of blocking.
  const auto refused = track_remote_socket(session, *late);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().sentence(), "O acesso foi encerrado.");
  const auto read = late->read_exact(byte);
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().end_of_stream);
}

TEST(LifecycleEnd, AFailedRuleRemovalLeavesTheStatusAndSaysSo) {
  test_support::TempPlatform platform;
  auto side = std::make_shared<testing::HeldSide>();
  RemoteServices services = testing::held_services(side);
  int removals = 0;
  // Every removal attempt fails and is counted.
  services.run_script = [&removals](std::string_view, core::FixedText, std::string_view,
                                    base::Duration) -> Result<std::string> {
    ++removals;
    return error_from_static("A limpeza falhou.");
  };
  // The side leaves a rule in the slot, as the listener does.
  services.run_client_side = [side](const std::shared_ptr<RemoteSession>& session) {
    std::lock_guard lock(session->firewall_rule_mutex);
    session->firewall_rule.emplace();
    session->firewall_rule->credential = session->credential.clone();
    session->firewall_rule->rule_name = "KivoRemote-x";
    return side->run(session);
  };
  RemoteState state{std::move(services)};
  // One round ends by a stop and the other by a failure, the second under a fresh id.
  for (const bool failed : {false, true}) {
    removals = 0;
    side->set_result(failed ? Result<void>(error_from_static("O canal caiu.")) : Result<void>{});
    ASSERT_TRUE(start_remote_session(state, start_params("client", failed ? session_b : session_a)));
    auto session = state.session;
    if (failed) {
      fail_remote_session(*session, "O canal caiu.");
    } else {
      (void)stop_remote_session(state);
    }
    ASSERT_TRUE(eventually([&] { return remote_session_settled(state); }));
    ASSERT_TRUE(testing::settle_counted_threads());
    const auto snapshot = remote_status_snapshot(state);
    // The state stays as the stop or failure left it, while the message becomes
    // rule_cleanup_pending_sentence in both rounds, replacing the failure's own sentence.
    EXPECT_EQ(snapshot.state, failed ? "error" : "stopped");
    EXPECT_EQ(snapshot.message, std::string(rule_cleanup_pending_sentence));
    EXPECT_EQ(removals, 2);  // the removal, then the discard's second attempt
    // The slot is emptied although both attempts failed.
    EXPECT_FALSE(session->firewall_rule.has_value());
  }
  const auto records = test_support::journal_records(platform);
  std::vector<nlohmann::json> ends;
  for (const auto& r : records) {
    if (r["stage"] == "remote.session") ends.push_back(r);
  }
  // One remote.session record per round; the stopped round's record still reads as an error with
  // reason firewall_cleanup_pending.
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(ends[0]["outcome"], "error");
  EXPECT_EQ(ends[0]["reasonCode"], "firewall_cleanup_pending");
}

TEST(LifecycleEnd, AThreadThatCannotStartEndsTheSessionNotTheProcess) {
  test_support::TempPlatform platform;
  auto side = std::make_shared<testing::HeldSide>();
  RemoteServices services = testing::held_services(side);
  bool refuse = true;
  // While refuse is set, every thread start fails; afterwards threads start counted.
  services.start_thread = [&refuse](std::function<void()> body) -> Result<std::thread> {
    if (refuse) return error_from_static(thread_start_failed_sentence);
    return testing::start_counted_thread(std::move(body));
  };
  RemoteState state{std::move(services)};
  const auto refused = start_remote_session(state, start_params("client"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().sentence(), "Não foi possível iniciar o acesso remoto.");
  // The failed start leaves an error status with its sentence, nothing active, and the state
  // already settled, as no thread exists to wait for.
  const auto snapshot = remote_status_snapshot(state);
  EXPECT_EQ(snapshot.state, "error");
  EXPECT_EQ(snapshot.message, "Não foi possível iniciar o acesso remoto.");
  EXPECT_TRUE(remote_session_settled(state));
  EXPECT_EQ(active_remote_session_id(state), std::nullopt);

  refuse = false;
  // With threads allowed again, the same id starts normally.
  ASSERT_TRUE(start_remote_session(state, start_params("client")));
  EXPECT_EQ(remote_status_snapshot(state).state, "starting");
  (void)stop_remote_session(state);
  EXPECT_TRUE(eventually([&] { return remote_session_settled(state); }));
  EXPECT_TRUE(testing::settle_counted_threads());
}

}  // namespace
}  // namespace kivo::remote
