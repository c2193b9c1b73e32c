// The technician's side without a customer: the pending drop and its age, the drop's count
// rule, and a data-channel connect towards a peer that never answers, bounded by its deadline
// and ended by a stop.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "remote/remote_session.h"
#include "remote/remote_state.h"
#include "sharing_world.h"
#include "status_printer.h"
#include "transfer/sharing_operations.h"
#include "vpn/ipv4.h"

namespace kivo::transfer {
namespace {

using namespace std::chrono_literals;
using testing::SharingWorld;

// Distinct paths; paths(2) gives /tmp/f0 and /tmp/f1.
std::vector<std::filesystem::path> paths(std::size_t count) {
  std::vector<std::filesystem::path> out;
  for (std::size_t i = 0; i < count; ++i) out.emplace_back("/tmp/f" + std::to_string(i));
  return out;
}

TEST(Drops, CountsAgeAndPointChecks) {
  // A manual clock lets the drop's age be set exactly.
  SharingWorld world(test_support::TestClock::manual);
  remote::RemoteState& state = world.technician_state;
  // Both 0 and 65 fall outside the 1..64 count rule.
  for (std::size_t count : {0u, 65u}) {
    auto refused = store_dropped_paths(state, paths(count));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().sentence(), "Envie até 64 arquivos por vez.");
  }
  ASSERT_TRUE(store_dropped_paths(state, paths(64)));
  // A refused drop leaves the earlier one; a point outside the image leaves it too.
  ASSERT_FALSE(store_dropped_paths(state, paths(65)));
  // x above 1 and y below 0 lie outside the image's unit square.
  for (auto [x, y] : {std::pair{1.5, 0.5}, std::pair{0.5, -0.25}}) {
    auto bad = start_files_drop(state, x, y);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().sentence(), "Evento de entrada inválido.");
  }
  // The 64-path drop survived both refusals.
  EXPECT_EQ(world.technician->transfer.pending_drop->paths.size(), 64u);

  // 11 s makes the stored drop stale; both calls give the same sentence, so a second try does not
  // revive it.
  world.platform.manual_clock().advance(11s);
  for (int call = 0; call < 2; ++call) {
    auto late = start_files_drop(state, 0.5, 0.5);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().sentence(), "Arraste os arquivos novamente para a tela remota.");
  }
  EXPECT_EQ(sharing_status(state), SharingStatus{});

  // Exactly 10 s is still fresh: the operation starts (and fails later, nobody listens).
  world.refuse_threads->store(true);
  ASSERT_TRUE(store_dropped_paths(state, paths(1)));
  world.platform.manual_clock().advance(10s);
  auto fresh = start_files_drop(state, 0, 1);
  ASSERT_FALSE(fresh);
  EXPECT_EQ(fresh.error().sentence(), "A transferência foi interrompida. Tente novamente.");
  // The status reads files although the call failed, so the operation was claimed before it broke.
  EXPECT_EQ(sharing_status(state).operation, "files");

  // A cancel discards the pending drop.
  ASSERT_TRUE(store_dropped_paths(state, paths(2)));
  cancel_sharing(state);
  EXPECT_FALSE(world.technician->transfer.pending_drop.has_value());

  // Without a ready session the drop is refused.
  remote::finish_remote_session(*world.technician, "stopped", std::nullopt);
  auto ended = store_dropped_paths(state, paths(1));
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().sentence(), "Aguarde a conexão com o Cliente.");
}

TEST(Drops, NoSessionReadsIdleAndCancelsNothing) {
  // A default state with no session at all.
  remote::RemoteState state;
  EXPECT_EQ(serialize_sharing_status(sharing_status(state)).dump(),
            R"({"state":"idle","operation":null,"files":0,"totalBytes":0,"transferredBytes":0,)"
            R"("message":null})");
  // Cancel returns the resulting status, here the idle default.
  EXPECT_EQ(cancel_sharing(state), SharingStatus{});
  auto drop = store_dropped_paths(state, paths(1));
  ASSERT_FALSE(drop);
  EXPECT_EQ(drop.error().sentence(), "Aguarde a conexão com o Cliente.");
}

// A technician session towards 10.78.6.2, behind a link that drops every packet.
std::shared_ptr<remote::RemoteSession> silent_session(const SharingWorld& world) {
  remote::RemoteStartParams params;
  params.interface_name = "KivoTest";
  params.session_id = "0123456789abcdef0123456789abcdef";
  params.role = "technician";
  params.credential = base::Secret(32);
  params.local_address = *vpn::parse_ipv4("10.78.6.1");
  params.peer_address = *vpn::parse_ipv4("10.78.6.2");
  return std::make_shared<remote::RemoteSession>(std::move(params),
                                                 world.technician->services);
}

TEST(SilentPeer, TheConnectEndsAtItsDeadline) {
  if (!SharingWorld::in_namespace()) GTEST_SKIP() << "needs the test namespace";
  SharingWorld world(test_support::TestClock::manual);
  auto session = silent_session(world);
  // The connect runs on another thread so the test can see it still waiting.
  auto connecting = std::async(std::launch::async, [&] { return connect_data_channel(*session); });
  // 600 ms of wall time passes without a result, because the deadline is counted on the manual
  // clock.
  EXPECT_EQ(connecting.wait_for(600ms), std::future_status::timeout);
  // 25 s on the manual clock passes the deadline; the 60 s wait is only an upper bound for the
  // thread to notice.
  world.platform.manual_clock().advance(25s);
  ASSERT_EQ(connecting.wait_for(60s), std::future_status::ready);
  auto result = connecting.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().sentence(),
            "O canal de arquivos não está disponível. Atualize os dois aplicativos e tente "
            "novamente.");
}

TEST(SilentPeer, AStopOrACancelEndsTheConnect) {
  if (!SharingWorld::in_namespace()) GTEST_SKIP() << "needs the test namespace";
  SharingWorld world(test_support::TestClock::manual);
  auto session = silent_session(world);
  auto cancelled = std::async(std::launch::async, [&] { return connect_data_channel(*session); });
  EXPECT_EQ(cancelled.wait_for(300ms), std::future_status::timeout);
  // Cancelling the transfer ends the waiting connect with the cancel sentence.
  cancel_transfer(session->transfer);
  ASSERT_EQ(cancelled.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(cancelled.get().error().sentence(), "Transferência cancelada.");

  // Clearing the flag is needed, or the next connect would see the earlier cancel.
  session->transfer.cancel_requested.store(false);
  auto stopped = std::async(std::launch::async, [&] { return connect_data_channel(*session); });
  EXPECT_EQ(stopped.wait_for(300ms), std::future_status::timeout);
  // Ending the session also ends a connect in progress; only the failure is checked, not its
  // sentence.
  remote::finish_remote_session(*session, "stopped", std::nullopt);
  ASSERT_EQ(stopped.wait_for(60s), std::future_status::ready);
  EXPECT_FALSE(stopped.get());
}

}  // namespace
}  // namespace kivo::transfer
