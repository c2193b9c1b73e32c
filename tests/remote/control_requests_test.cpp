// The control queue and the requests put on it, with the queue's receiving end in the test's
// hands: what a full, closed or missing queue does to input, settings, privacy and barriers,
// and what each takes of the session's request ids.
#include "remote/control_requests.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "remote/control_queue.h"
#include "remote/remote_lifecycle.h"
#include "remote/remote_session.h"
#include "remote_fixture.h"
#include "support/journal_records.h"
#include "support/temp_platform.h"

namespace kivo::remote {
namespace {

using namespace std::chrono_literals;

// `chosen` is a valid manual profile used as a request throughout. One test changes only its fps,
// to 31, to make it invalid.
constexpr StreamMode m = StreamMode::manual;
const StreamSettings chosen{m, 1600, 900, 20, 8000, 70};

// Every request the receiver holds now, without waiting.
std::vector<ControlRequest> drain(const ControlReceiver& receiver, base::Clock& clock) {
  // Pops with a zero wait until the result is anything but a request. It therefore returns on an
  // empty queue and on a closed one alike, without telling them apart.
  std::vector<ControlRequest> out;
  while (true) {
    auto next = receiver.pop(clock, 0ms);
    if (next.kind != ControlPop::Kind::request) return out;
    out.push_back(*next.request);
  }
}

TEST(ControlQueue, OffersNeverWaitAndTheReceiverSeesTheEnd) {
  base::ManualClock clock;
  auto queue = make_control_queue(2);
  // With capacity 2, the third offer returns full at once instead of blocking. Popping id 1 frees
  // a place, so id 4 is accepted.
  EXPECT_EQ(queue.sender.offer({1, ControlBarrier{}}), OfferOutcome::accepted);
  EXPECT_EQ(queue.sender.offer({2, ControlBarrier{}}), OfferOutcome::accepted);
  EXPECT_EQ(queue.sender.offer({3, ControlBarrier{}}), OfferOutcome::full);
  EXPECT_EQ(queue.receiver.pop(clock, 500ms).request->id, 1u);
  EXPECT_EQ(queue.sender.offer({4, ControlBarrier{}}), OfferOutcome::accepted);

  // A timed pop on an empty queue ends once the clock has passed the period, not before.
  EXPECT_EQ(drain(queue.receiver, clock).size(), 2u);
  // After drain took ids 2 and 4, the queue is empty. The manual clock moves only when this thread
  // advances it, 1 ms per real millisecond, so the 500 ms pop can end only once the thread has
  // pushed the clock that far. `popped` stops the thread.
  std::atomic<bool> popped{false};
  std::thread ticking([&] {
    while (!popped.load()) {
      clock.advance(1ms);
      std::this_thread::sleep_for(1ms);
    }
  });
  const base::MonoTime start = clock.now();
  EXPECT_EQ(queue.receiver.pop(clock, 500ms).kind, ControlPop::Kind::timed_out);
  // The elapsed time is read from the same manual clock the pop waited on, so the timeout is
  // measured in that clock's time, not in wall time.
  EXPECT_GE(clock.now() - start, 500ms);
  popped.store(true);
  ticking.join();

  // What was queued before the sender went is still given, then the end.
  EXPECT_EQ(queue.sender.offer({5, ControlBarrier{}}), OfferOutcome::accepted);
  // Both pops run in another thread. The first gets the queued id 5 at once. The second is already
  // waiting when the sender goes away and must report closed rather than time out after 500 ms.
  auto waiting_end = std::async(std::launch::async, [&] {
    std::vector<ControlPop> pops;
    pops.push_back(queue.receiver.pop(clock, 500ms));
    pops.push_back(queue.receiver.pop(clock, 500ms));
    return pops;
  });
  // The sleep gives the async pops time to start waiting before the sender is destroyed in the
  // block below.
  std::this_thread::sleep_for(20ms);
  { ControlSender dropped = std::move(queue.sender); }
  const auto pops = waiting_end.get();
  EXPECT_EQ(pops[0].kind, ControlPop::Kind::request);
  EXPECT_EQ(pops[1].kind, ControlPop::Kind::closed);
}

TEST(ControlQueue, AnOfferAfterTheReceiverWentIsClosed) {
  // The queue is heap-allocated so that reset can destroy the receiver while the moved-out sender
  // lives on. The offer then returns closed, not full or accepted.
  auto queue = std::make_unique<ControlQueue>(make_control_queue());
  ControlSender sender = std::move(queue->sender);
  queue.reset();
  EXPECT_EQ(sender.offer({0, ControlInput{InputRelease{}}}), OfferOutcome::closed);
}

// A technician session with both channels marked ready and a queue whose receiver the test holds.
class ControlRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test starts with a technician session whose quality_state is derived from the default
    // StreamSettings. No queue exists until connect is called.
    state.session = std::make_shared<RemoteSession>(
        testing::start_params("technician", testing::session_a, true), state.services);
    session().quality_state = *derive_effective_settings(StreamSettings{});
  }

  RemoteSession& session() { return *state.session; }

  // Calls mark_channel_ready with true and with false, then installs a fresh queue's sender on the
  // session and keeps the receiver in the fixture. Tests can inspect what was queued, or reset the
  // receiver to close the queue.
  void connect(std::size_t capacity = control_queue_capacity) {
    mark_channel_ready(session(), true);
    mark_channel_ready(session(), false);
    auto queue = make_control_queue(capacity);
    session().control_sender = std::move(queue.sender);
    receiver.emplace(std::move(queue.receiver));
  }

  std::vector<ControlRequest> queued() { return drain(*receiver, base::system_clock()); }

  // The real clock: a barrier wait here must last while the test acts on it.
  test_support::TempPlatform platform;
  RemoteState state;
  std::optional<ControlReceiver> receiver;
};

TEST_F(ControlRequests, InputIsRefusedUntilTheControlChannelIsReady) {
  // A move whose first coordinate is 2 is refused as invalid before readiness is considered. The
  // checks then go event, channel readiness, and finally whether a sender exists, each with its
  // own sentence.
  EXPECT_EQ(send_remote_input(state, InputMove{2, 0}).error().sentence(),
            "Evento de entrada inválido.");
  EXPECT_EQ(send_remote_input(state, InputMove{0.5, 0.5}).error().sentence(),
            "O controle remoto ainda não está pronto.");
  mark_channel_ready(session(), true);
  mark_channel_ready(session(), false);
  EXPECT_EQ(send_remote_input(state, InputMove{0.5, 0.5}).error().sentence(),
            "O canal de controle está indisponível.");
  connect();
  EXPECT_TRUE(send_remote_input(state, InputKey{"KeyA", true}));
  // Input requests are queued under id 0.
  EXPECT_EQ(queued(), (std::vector<ControlRequest>{{0, ControlInput{InputKey{"KeyA", true}}}}));
  EXPECT_EQ(session().next_request_id.load(), 1u);  // input takes no id

  // A state without any session gets the sentence for a remote session that has ended.
  RemoteState empty;
  EXPECT_EQ(send_remote_input(empty, InputMove{0.5, 0.5}).error().sentence(),
            "O controle remoto está encerrado.");
}

TEST_F(ControlRequests, WithTheQueueFullAMoveIsDroppedAndAKeyEndsTheSession) {
  connect(4);
  // The four wheel steps fill the capacity-4 queue. The move after them is reported as sent even
  // though it was not queued, and the session stays connected.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(send_remote_input(state, InputWheel{120}));
  EXPECT_TRUE(send_remote_input(state, InputMove{0.25, 0.75}));
  EXPECT_EQ(remote_status_snapshot(state).state, "connected");

  // A key event that cannot be queued ends the session instead. The state becomes error with the
  // reconnect message and the sender is removed, so the receiver sees closed after the four queued
  // entries.
  const auto key = send_remote_input(state, InputKey{"KeyA", false});
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().sentence(), "O acesso remoto foi interrompido para liberar as teclas.");
  const auto snapshot = remote_status_snapshot(state);
  EXPECT_EQ(snapshot.state, "error");
  EXPECT_EQ(snapshot.message, "O canal de controle ficou indisponível; conecte novamente.");
  EXPECT_FALSE(session().control_sender.has_value());
  // Only the four wheel steps were queued; the receiver then sees the queue closed.
  EXPECT_EQ(queued().size(), 4u);
  EXPECT_EQ(receiver->pop(base::system_clock(), 500ms).kind, ControlPop::Kind::closed);
}

TEST_F(ControlRequests, InputOnAClosedQueueEndsTheSessionEvenForAMove) {
  connect();
  // With the receiver gone, even a move gets the key sentence and puts the session in error,
  // unlike a move dropped on a full queue.
  receiver.reset();
  EXPECT_EQ(send_remote_input(state, InputMove{0.5, 0.5}).error().sentence(),
            "O acesso remoto foi interrompido para liberar as teclas.");
  EXPECT_EQ(remote_status_snapshot(state).state, "error");
}

TEST_F(ControlRequests, SettingsBeforeTheChannelAreKeptForItsFirstRequestAndTakeNoId) {
  // Without a sender, the settings are kept in state.settings and returned with nothing pending,
  // and no id is used. So after connect, the next configure takes id 1.
  const auto snapshot = configure_remote_stream(state, chosen);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->settings, chosen);
  EXPECT_FALSE(snapshot->configuration_pending);
  EXPECT_EQ(session().next_request_id.load(), 1u);
  EXPECT_EQ(state.settings, chosen);

  connect();
  const auto sent = configure_remote_stream(state, StreamSettings{});
  ASSERT_TRUE(sent);
  EXPECT_TRUE(sent->configuration_pending);
  EXPECT_EQ(session().pending_configure_id.load(), 1u);
  EXPECT_EQ(queued(), (std::vector<ControlRequest>{{1, ControlConfigure{StreamSettings{}}}}));

  // A profile outside the offer is refused before anything is stored.
  StreamSettings odd = chosen;
  // Refused with invalid_profile_sentence. state.settings still holds the default settings from
  // the previous successful call.
  odd.fps = 31;
  EXPECT_EQ(configure_remote_stream(state, odd).error().sentence(), invalid_profile_sentence);
  EXPECT_EQ(state.settings, StreamSettings{});
}

TEST_F(ControlRequests, ARefusedConfigureClearsItsPendingId) {
  connect(1);
  // The wheel step fills the single slot, so the configure's offer fails. Its pending id goes back
  // to 0, while the counter at 2 shows that id 1 was spent anyway.
  ASSERT_TRUE(send_remote_input(state, InputWheel{-120}));
  EXPECT_EQ(configure_remote_stream(state, chosen).error().sentence(),
            "A configuração não pôde ser enviada. Tente novamente.");
  EXPECT_EQ(session().pending_configure_id.load(), 0u);
  EXPECT_EQ(session().next_request_id.load(), 2u);
}

TEST_F(ControlRequests, SettingsWithoutAnActiveSessionAreStoredForTheNext) {
  RemoteState idle;
  // With no session, the snapshot reports idle and the settings are only kept for later.
  const auto snapshot = configure_remote_stream(idle, chosen);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->state, "idle");
  EXPECT_EQ(snapshot->settings, chosen);
  EXPECT_EQ(idle.settings, chosen);

  // After the session is finished, configure reports stopped and leaves the session's requested
  // settings at the default.
  finish_remote_session(session(), "stopped", std::nullopt);
  EXPECT_EQ(configure_remote_stream(state, chosen)->state, "stopped");
  EXPECT_EQ(session().quality_state.requested, StreamSettings{});
}

TEST_F(ControlRequests, TheCustomerAppliesSettingsAtOnce) {
  RemoteState customer;
  // A session started as "client" has no queue, yet configure succeeds with nothing pending. The
  // snapshot's effective settings are derived from the request and differ from it.
  customer.session = std::make_shared<RemoteSession>(testing::start_params("client"),
                                                     customer.services);
  StreamSettings automatic = chosen;
  automatic.mode = StreamMode::automatic;
  const auto snapshot = configure_remote_stream(customer, automatic);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->settings, automatic);
  EXPECT_EQ(snapshot->effective_settings, (StreamSettings{StreamMode::automatic, 1280, 720, 15, 5000, 65}));
  EXPECT_FALSE(snapshot->configuration_pending);
}

TEST_F(ControlRequests, APrivacyRequestWithoutAQueueUsesAnIdAndStaysNotPending) {
  // Unlike a configure, a refused privacy request still takes id 1, so the counter reads 2 and
  // nothing is pending.
  EXPECT_EQ(set_remote_privacy(state, true).error().sentence(),
            "O canal de controle ainda não está pronto para alterar a privacidade.");
  EXPECT_FALSE(remote_status_snapshot(state).privacy_pending);
  EXPECT_EQ(session().next_request_id.load(), 2u);

  connect();
  // A stale privacy_error is cleared when a new request is queued. That request takes id 2, which
  // becomes the pending privacy id.
  session().privacy_error = "anterior";
  const auto snapshot = set_remote_privacy(state, true);
  ASSERT_TRUE(snapshot);
  EXPECT_TRUE(snapshot->privacy_pending);
  EXPECT_EQ(snapshot->privacy_error, std::nullopt);
  EXPECT_EQ(session().pending_privacy_id.load(), 2u);
  EXPECT_EQ(queued(), (std::vector<ControlRequest>{{2, ControlPrivacy{true}}}));

  finish_remote_session(session(), "stopped", std::nullopt);
  // Once the session is finished, privacy changes get the sentence for an ended support session.
  EXPECT_EQ(set_remote_privacy(state, false).error().sentence(),
            "O atendimento remoto está encerrado.");
}

TEST_F(ControlRequests, ABarrierNeedsAQueueAndAnActiveUncancelledSession) {
  // A barrier before connect is refused without taking an id; the counter stays at 1.
  EXPECT_EQ(sync_control_barrier(session()).error().sentence(),
            "O canal de controle ainda não está pronto.");
  EXPECT_EQ(session().next_request_id.load(), 1u);
  connect(1);
  // The single slot is full, so the barrier cannot be queued and its pending id returns to 0. With
  // a pending id set by hand, a second barrier is refused at once and leaves that id in place.
  ASSERT_TRUE(send_remote_input(state, InputWheel{120}));
  EXPECT_EQ(sync_control_barrier(session()).error().sentence(),
            "Não foi possível sincronizar o controle. Tente novamente.");
  EXPECT_EQ(session().pending_barrier_id.load(), 0u);
  session().pending_barrier_id.store(1);
  EXPECT_EQ(sync_control_barrier(session()).error().sentence(), "Aguarde a sincronização atual.");
  EXPECT_EQ(session().pending_barrier_id.load(), 1u);
  // Clearing the pending id and draining the queue makes room, so the next barrier can be queued
  // and wait.
  session().pending_barrier_id.store(0);
  (void)queued();

  // A cancel during the wait ends it and clears the pending id.
  auto waiting = std::async(std::launch::async, [&] { return sync_control_barrier(session()); });
  // Waits until the barrier has set its pending id, so the cancel lands during the wait rather
  // than before the barrier is issued.
  ASSERT_TRUE(testing::eventually([&] { return session().pending_barrier_id.load() != 0; }));
  session().transfer.cancel_requested.store(true);
  EXPECT_EQ(waiting.get().error().sentence(), "Transferência cancelada.");
  EXPECT_EQ(session().pending_barrier_id.load(), 0u);
  // With cancel_requested still set, a new barrier is refused with the same sentence. After it is
  // cleared, a finished session gives that sentence too.
  EXPECT_EQ(sync_control_barrier(session()).error().sentence(), "Transferência cancelada.");
  session().transfer.cancel_requested.store(false);
  finish_remote_session(session(), "stopped", std::nullopt);
  EXPECT_EQ(sync_control_barrier(session()).error().sentence(), "Transferência cancelada.");
}

}  // namespace
}  // namespace kivo::remote
