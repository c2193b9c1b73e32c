// The technician's control session over a real control channel inside the test namespace,
// against a customer end written here from the frame and message functions: what goes out first,
// keepalives, barriers, replies that end the session, and a configure racing its own answers.
#include "remote/control_session.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "remote/channel_handshake.h"
#include "remote/channel_kind.h"
#include "remote/channel_socket.h"
#include "remote/control_frame.h"
#include "remote/control_requests.h"
#include "remote/remote_lifecycle.h"
#include "remote/remote_session.h"
#include "remote_fixture.h"
#include "support/journal_records.h"
#include "support/temp_platform.h"

namespace kivo::remote {
namespace {

using namespace std::chrono_literals;
using platform::TcpSocket;
using test_support::TestClock;

constexpr StreamMode m = StreamMode::manual;
// `chosen` differs from the default settings, so tests can tell which settings went out on the
// channel.
const StreamSettings chosen{m, 1600, 900, 20, 8000, 70};

// Dereferences the derived result, so the settings passed in must derive successfully. Tests use
// it to build the effective profile a customer would report.
StreamSettings effective_of(const StreamSettings& settings) {
  return derive_effective_settings(settings)->effective;
}

class ControlChannel : public ::testing::Test {
 protected:
  // The clock kind goes to the platform and the services to RemoteState. The subclasses below
  // choose a manual clock or failing thread starts.
  explicit ControlChannel(TestClock clock = TestClock::system,
                          RemoteServices services = default_remote_services())
      : platform(clock), state(std::move(services)) {}

  void SetUp() override {
    // If a listener cannot bind the fixed address on port 0, every test in these fixtures is
    // skipped instead of failing.
    if (!platform::TcpListener::bind(0x0A4E0501, 0, 1)) GTEST_SKIP() << "needs the test namespace";
    state.session = std::make_shared<RemoteSession>(
        testing::start_params("technician", testing::session_a, true), state.services);
    // The technician starts from the derived default settings, with mark_channel_ready called
    // once, with true. connect supplies the customer's end of the control channel.
    technician().quality_state = *derive_effective_settings(StreamSettings{});
    mark_channel_ready(technician(), true);
  }

  void TearDown() override {
    // Only tests that called connect have a future. Finishing the session first lets
    // run_control_session return, so get can collect its result.
    if (!running.valid()) return;
    finish_remote_session(technician(), "stopped", std::nullopt);
    (void)running.get();
  }

  RemoteSession& technician() { return *state.session; }

  // Starts the control session and accepts its channel as the customer does.
  void connect() {
    // The listener plays the customer, bound to the customer session's local address on
    // control_port. The control session started next is accepted there.
    auto listener = platform::TcpListener::bind(customer->local_address.value, control_port, 4);
    ASSERT_TRUE(listener);
    running = std::async(std::launch::async,
                         [session = state.session] { return run_control_session(session); });
    auto accepted = listener->accept();
    ASSERT_TRUE(accepted && *accepted);
    channel = std::move((*accepted)->socket);
    ASSERT_TRUE(configure_channel_socket(channel));
    // The accepted socket is configured and authenticated as a control channel from the customer's
    // side before any frame is read.
    ASSERT_TRUE(accept_channel_auth(channel, *customer, ChannelKind::control));
  }

  // The next frame's body as sent; empty for a keepalive.
  std::string next_frame() {
    // A frame is a 4-byte big-endian length followed by the body. Header bytes 0, 0, 1, 2 give n =
    // 256 + 2 = 258. A length of 0 yields an empty body, which is what a keepalive reads as.
    std::array<std::uint8_t, 4> header{};
    // The marker strings make a failed or short read show up in the comparison rather than
    // stopping the test.
    if (!channel.read_exact(header)) return "(no frame)";
    const std::uint32_t n = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                            (std::uint32_t{header[2]} << 8) | header[3];
    std::string body(n, '\0');
    if (!channel.read_exact(std::span(reinterpret_cast<std::uint8_t*>(body.data()), n))) {
      return "(cut frame)";
    }
    return body;
  }

  ControlRequest next_request() {
    while (true) {
      // A failed outer result ends the loop with the UINT64_MAX marker id that the customer thread
      // below watches for. An empty inner value is skipped and the loop reads again.
      auto request = decode_control_request(channel);
      if (!request) return {UINT64_MAX, ControlBarrier{}};
      if (*request) return **request;
    }
  }

  static std::string body_of(const ControlRequest& request) {
    // Dereferences control_request_body's result, so the request must encode. It gives the body
    // next_frame should read for that request.
    return *control_request_body(request);
  }

  // Answers the first configure request as the customer would.
  void confirm_first_configure() {
    // Answers id 1 with the settings it carried and their derived profile, clearing the pending
    // configure. The session's next request then takes id 2.
    const ControlRequest first = next_request();
    ASSERT_EQ(first.id, 1u);
    const auto& settings = std::get<ControlConfigure>(first.message).settings;
    ASSERT_TRUE(encode_control_reply(channel, ConfiguredReply{1, settings, effective_of(settings)}));
  }

  // Counts journal records with stage remote.input_send and reason remote_timeout. The barrier
  // tests expect none after an answered barrier and exactly one after an unanswered one.
  std::size_t timeout_records() {
    std::size_t n = 0;
    for (const auto& r : test_support::journal_records(platform)) {
      n += r["stage"] == "remote.input_send" && r["reasonCode"] == "remote_timeout";
    }
    return n;
  }

  test_support::TempPlatform platform;
  RemoteState state;
  std::shared_ptr<RemoteSession> customer = std::make_shared<RemoteSession>(
      testing::start_params("client"), std::make_shared<const RemoteServices>());
  std::future<Result<void>> running;
  TcpSocket channel;
};

class ManualControlChannel : public ControlChannel {
 protected:
  ManualControlChannel() : ControlChannel(TestClock::manual) {}
};

TEST_F(ManualControlChannel, TheCurrentSettingsGoFirstThenRequestsAtOnceAndKeepalivesWhenIdle) {
  connect();
  // The first frame is a configure for the current default settings under id 1. The snapshot
  // meanwhile shows the session connected with control enabled and that configure pending.
  EXPECT_EQ(next_frame(), body_of({1, ControlConfigure{StreamSettings{}}}));
  auto snapshot = remote_status_snapshot(state);
  EXPECT_EQ(snapshot.state, "connected");
  EXPECT_TRUE(snapshot.control_enabled);
  EXPECT_TRUE(snapshot.configuration_pending);

  // Nothing moved the clock: a request queued now is written without waiting for a tick.
  ASSERT_TRUE(send_remote_input(state, InputMove{0.5, 1.0}));
  EXPECT_EQ(next_frame(), body_of({0, ControlInput{InputMove{0.5, 1.0}}}));

  // 499 ms of silence are not yet 500: the next request comes before any keepalive.
  platform.manual_clock().advance(499ms);
  // The real sleep gives the writer time to act on the advanced clock. Since 500 ms have not
  // passed, the next frame must still be the key, not a keepalive.
  std::this_thread::sleep_for(120ms);
  const base::MonoTime key_sent = platform.manual_clock().now();
  ASSERT_TRUE(send_remote_input(state, InputKey{"KeyA", true}));
  EXPECT_EQ(next_frame(), body_of({0, ControlInput{InputKey{"KeyA", true}}}));

  // Then the clock runs on its own: the keepalive is exactly four zero bytes, sent once 500 ms
  // have passed since the key.
  std::atomic<bool> stop{false};
  // Advances the manual clock 5 ms per real millisecond until the keepalive arrives. The buffer
  // starts as ones, so only four zero bytes actually written by the session pass the check below.
  std::thread ticking([&] {
    while (!stop.load()) {
      platform.manual_clock().advance(5ms);
      std::this_thread::sleep_for(1ms);
    }
  });
  std::array<std::uint8_t, 4> keepalive{1, 1, 1, 1};
  const bool read = channel.read_exact(keepalive).has_value();
  const base::MonoTime keepalive_read = platform.manual_clock().now();
  stop.store(true);
  ticking.join();
  ASSERT_TRUE(read);
  EXPECT_EQ(keepalive, (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
  EXPECT_GE(keepalive_read - key_sent, 500ms);

  ASSERT_TRUE(encode_control_reply(
      channel, ConfiguredReply{1, StreamSettings{}, effective_of(StreamSettings{})}));
  EXPECT_TRUE(testing::eventually([&] { return !remote_status_snapshot(state).configuration_pending; }));
}

TEST_F(ControlChannel, SettingsChosenBeforeTheChannelLeaveFirstUnderTheNextId) {
  // Settings chosen before connect take no id, while the refused privacy request takes id 1. So
  // the stored settings go out first under id 2 and become the effective settings once the
  // customer echoes them.
  ASSERT_TRUE(configure_remote_stream(state, chosen));
  EXPECT_FALSE(set_remote_privacy(state, true));  // takes id 1 even without a queue
  connect();
  EXPECT_EQ(next_request(), (ControlRequest{2, ControlConfigure{chosen}}));
  EXPECT_EQ(technician().pending_configure_id.load(), 2u);
  ASSERT_TRUE(encode_control_reply(channel, ConfiguredReply{2, chosen, chosen}));
  EXPECT_TRUE(testing::eventually([&] { return technician().pending_configure_id.load() == 0; }));
  EXPECT_EQ(remote_status_snapshot(state).effective_settings, chosen);
}

TEST_F(ControlChannel, ABarrierAnswersAfterEarlierInputAndASecondIsRefusedMeanwhile) {
  connect();
  confirm_first_configure();
  ASSERT_TRUE(send_remote_input(state, InputWheel{-240}));
  auto first = std::async(std::launch::async, [&] { return sync_control_barrier(technician()); });
  // The wheel step queued before the barrier must reach the channel first, and the barrier follows
  // as id 2. While it waits, a second barrier is refused without disturbing pending id 2.
  EXPECT_EQ(next_request(), (ControlRequest{0, ControlInput{InputWheel{-240}}}));
  EXPECT_EQ(next_request(), (ControlRequest{2, ControlBarrier{}}));
  const auto second = sync_control_barrier(technician());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().sentence(), "Aguarde a sincronização atual.");
  EXPECT_EQ(technician().pending_barrier_id.load(), 2u);

  // Answering id 2 releases the first barrier and moves 2 into acked_barrier_id. No timeout record
  // is written and the session stays connected.
  ASSERT_TRUE(encode_control_reply(channel, BarrierReply{2}));
  EXPECT_TRUE(first.get());
  EXPECT_EQ(technician().pending_barrier_id.load(), 0u);
  EXPECT_EQ(technician().acked_barrier_id.load(), 2u);
  EXPECT_EQ(timeout_records(), 0u);
  EXPECT_EQ(remote_status_snapshot(state).state, "connected");
}

TEST_F(ManualControlChannel, ABarrierWithoutAnswerFailsAfterTenSecondsWithOneRecord) {
  connect();
  // Id 1 is the initial configure, left unanswered, so the barrier below takes id 2.
  EXPECT_EQ(next_request().id, 1u);
  const base::MonoTime start = platform.manual_clock().now();
  // The reply reader's read limit runs in real time while the barrier waits on the manual clock:
  // the customer end keeps the channel alive, as a real customer's status replies would.
  std::atomic<bool> waiting{true};
  // Writes a keepalive every 200 ms of real time. It stops once the barrier has returned or a
  // write fails.
  std::thread alive([&] {
    static constexpr std::array<std::uint8_t, 4> keepalive{0, 0, 0, 0};
    while (waiting.load() && channel.write_all(keepalive)) std::this_thread::sleep_for(200ms);
  });
  // Fails only after at least 10 s on the manual clock, as checked below. It clears the pending id
  // and writes one timeout record, while the session stays connected.
  const auto waited = sync_control_barrier(technician());
  waiting.store(false);
  alive.join();
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().sentence(), "O Cliente não confirmou o controle a tempo. Tente novamente.");
  EXPECT_GE(platform.manual_clock().now() - start, 10s);
  EXPECT_EQ(technician().pending_barrier_id.load(), 0u);
  EXPECT_EQ(timeout_records(), 1u);
  EXPECT_EQ(remote_status_snapshot(state).state, "connected");
  // The late answer is still an id the session issued: accepted, and nothing is waiting.
  ASSERT_TRUE(encode_control_reply(channel, BarrierReply{2}));
  // The status reply's rtt of 5 is a marker: once rtt_ms reads 5, the barrier reply sent before it
  // on the same channel has been handled too. acked_barrier_id at 0 then shows that a late answer
  // acknowledges nothing.
  ASSERT_TRUE(encode_control_reply(channel, StatusReply{StreamSettings{},
                                                        effective_of(StreamSettings{}), 5, 6, 700,
                                                        false}));
  EXPECT_TRUE(testing::eventually([&] { return technician().rtt_ms.load() == 5; }));
  EXPECT_EQ(technician().acked_barrier_id.load(), 0u);
}

TEST_F(ControlChannel, APrivacyAnswerShowsItsStateAndSentence) {
  connect();
  confirm_first_configure();
  const auto asked = set_remote_privacy(state, true);
  ASSERT_TRUE(asked);
  EXPECT_TRUE(asked->privacy_pending);
  EXPECT_EQ(next_request(), (ControlRequest{2, ControlPrivacy{true}}));
  const std::string refusal =
      "Este Windows não confirmou a exclusão da tela de privacidade da captura. A tela local "
      "permaneceu disponível; a privacidade não foi ativada.";
  // The reply carries differing flags with a text, so the snapshot shows privacy off, nothing
  // pending and the refusal stored as privacy_error.
  ASSERT_TRUE(encode_control_reply(channel, PrivacyReply{2, true, false, refusal}));
  EXPECT_TRUE(testing::eventually([&] { return !remote_status_snapshot(state).privacy_pending; }));
  const auto snapshot = remote_status_snapshot(state);
  EXPECT_FALSE(snapshot.privacy_enabled);
  EXPECT_EQ(snapshot.privacy_error, refusal);
}

TEST_F(ControlChannel, AReplyTheSessionCannotAcceptEndsItAndBothThreads) {
  connect();
  EXPECT_EQ(next_request().id, 1u);
  // Id 9 was never issued, so the reply ends run_control_session and the session goes to error
  // with that reply's sentence. Control is disabled and the sender removed, so input now gets the
  // not-ready sentence.
  ASSERT_TRUE(encode_control_reply(channel, ConfiguredReply{9, StreamSettings{}, StreamSettings{}}));
  ASSERT_EQ(running.wait_for(30s), std::future_status::ready);
  (void)running.get();
  const auto snapshot = remote_status_snapshot(state);
  EXPECT_EQ(snapshot.state, "error");
  EXPECT_EQ(snapshot.message, "Confirmação de configuração desconhecida.");
  EXPECT_FALSE(snapshot.control_enabled);
  EXPECT_FALSE(technician().control_sender.has_value());
  EXPECT_EQ(send_remote_input(state, InputMove{0.5, 0.5}).error().sentence(),
            "O controle remoto ainda não está pronto.");
}

TEST_F(ControlChannel, AStopEndsTheSessionCleanly) {
  connect();
  EXPECT_EQ(next_request().id, 1u);
  // A finish while the session runs makes run_control_session succeed. The channel is then closed
  // from the technician's side, so the customer's one-byte read fails.
  finish_remote_session(technician(), "stopped", std::nullopt);
  EXPECT_TRUE(running.get());
  EXPECT_EQ(remote_status_snapshot(state).state, "stopped");
  std::array<std::uint8_t, 1> byte{};
  EXPECT_FALSE(channel.read_exact(byte));
}

TEST_F(ControlChannel, AConfiguredAnswerToThePreviousIdRacingANewConfigureNeverFailsTheSession) {
  connect();
  // The customer answers every configure at once with the settings it was sent.
  std::atomic<bool> done{false};
  // Answers each configure at once with its own settings and their derived profile. It answers the
  // barrier and stops, and a broken channel or failed write stops it too.
  std::thread customer_end([&] {
    while (true) {
      const ControlRequest request = next_request();
      if (request.id == UINT64_MAX) return;
      if (const auto* configure = std::get_if<ControlConfigure>(&request.message)) {
        if (!encode_control_reply(channel, ConfiguredReply{request.id, configure->settings,
                                                           effective_of(configure->settings)})) {
          return;
        }
      } else if (std::holds_alternative<ControlBarrier>(request.message)) {
        (void)encode_control_reply(channel, BarrierReply{request.id});
        done.store(true);
        return;
      }
    }
  });
  ASSERT_TRUE(testing::eventually([&] { return technician().control_ready.load(); }));
  StreamSettings other = chosen;
  other.quality = 40;
  // Batches below the queue's 128 entries, each drained before the next, so that every request
  // is accepted however slowly the sender runs.
  bool configured = true;
  // Alternates `chosen` and `other` 300 times, waiting for nothing pending after every hundredth.
  // Answers to older ids thus keep arriving while a newer configure is pending. i = 299 is odd, so
  // `other` is the last request, and the snapshot must show it as both requested and effective.
  for (int i = 0; i < 300 && configured; ++i) {
    if (i % 100 == 99) {
      // The latest configure answered means everything queued before it has left.
      ASSERT_TRUE(testing::eventually(
          [&] { return technician().pending_configure_id.load() == 0; }));
    }
    configured = configure_remote_stream(state, i % 2 == 0 ? chosen : other).has_value();
  }
  EXPECT_TRUE(configured) << remote_status_snapshot(state).message.value_or("");
  // The barrier is answered only after every configure queued before it has been read. If it
  // fails, finishing the session breaks the channel so customer_end returns and the join does not
  // hang.
  const auto synced = sync_control_barrier(technician());
  if (!synced) finish_remote_session(technician(), "stopped", std::nullopt);
  customer_end.join();
  ASSERT_TRUE(synced) << synced.error().sentence() << " / "
                      << remote_status_snapshot(state).message.value_or("");
  EXPECT_TRUE(done.load());
  const auto snapshot = remote_status_snapshot(state);
  EXPECT_EQ(snapshot.state, "connected") << snapshot.message.value_or("");
  EXPECT_FALSE(snapshot.configuration_pending);
  EXPECT_EQ(snapshot.settings, other);
  EXPECT_EQ(snapshot.effective_settings, other);
}

// Services whose thread starts all fail: the reply reader never runs.
RemoteServices no_threads() {
  RemoteServices services = default_remote_services();
  // Every thread start fails, including the reply reader's.
  services.start_thread = [](std::function<void()>) -> Result<std::thread> {
    return error_from_static("O sistema recusou a linha de execução.");
  };
  return services;
}

class ControlChannelWithoutThreads : public ControlChannel {
 protected:
  ControlChannelWithoutThreads() : ControlChannel(TestClock::system, no_threads()) {}
};

TEST_F(ControlChannelWithoutThreads, AReplyReaderThatCannotStartFailsTheSession) {
  connect();
  // connect still succeeds because the customer end accepts and authenticates the channel. The
  // session then ends with the generic start sentence, not the thread error's text, and the
  // snapshot shows error with it.
  ASSERT_EQ(running.wait_for(30s), std::future_status::ready);
  const auto ran = running.get();
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().sentence(), "Não foi possível iniciar o acesso remoto.");
  const auto snapshot = remote_status_snapshot(state);
  EXPECT_EQ(snapshot.state, "error");
  EXPECT_EQ(snapshot.message, "Não foi possível iniciar o acesso remoto.");
}

}  // namespace
}  // namespace kivo::remote
