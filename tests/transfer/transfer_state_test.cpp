// The transfer record of a session: its status through begin, cancel and finish, the capped
// progress, the JSON form, and a cancel that breaks a read blocked on a real connection.
#include "transfer/transfer_state.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <limits>
#include <thread>

#include "socket_pair.h"
#include "status_printer.h"

namespace kivo::transfer {
namespace {

using namespace std::chrono_literals;

// Wraps a fixed sentence as a failed Result<std::string>, so finish_transfer can take an error in
// the same type as a success message.
Result<std::string> failure(std::string_view text) { return error_from_static(text); }

// Keys come out in a fixed order, with null for a missing operation and message. The largest
// uint64 total is written exactly, digit for digit.
TEST(TransferState, StartsIdleAndSerializesInItsKeyOrder) {
  TransferState transfer;
  EXPECT_EQ(sharing_status_snapshot(transfer), SharingStatus{});
  EXPECT_EQ(serialize_sharing_status(sharing_status_snapshot(transfer)).dump(),
            R"({"state":"idle","operation":null,"files":0,"totalBytes":0,"transferredBytes":0,)"
            R"("message":null})");
  SharingStatus done{"done", "files", 2, std::numeric_limits<std::uint64_t>::max(), 7, "ok"};
  EXPECT_EQ(serialize_sharing_status(done).dump(),
            R"({"state":"done","operation":"files","files":2,)"
            R"("totalBytes":18446744073709551615,"transferredBytes":7,"message":"ok"})");
}

// One TransferState is reused, so each step starts from whatever the previous step left.
TEST(TransferState, StatusTable) {
  struct Step {
    const char* what;
    std::function<void(TransferState&)> act;
    SharingStatus expected;
    bool cancel_flag;
  };
  // One record through a whole life: each step acts, then the status and flag are compared.
  const std::vector<Step> steps = {
      {"a begin claims the record", [](TransferState& t) { ASSERT_TRUE(begin_transfer(t, "copy")); },
       {"working", "copy", 0, 0, 0, std::nullopt}, false},
      {"totals restart the progress",
       [](TransferState& t) {
         // The 5 bytes added before the totals are wiped, because setting the totals resets the
         // transferred count to 0.
         add_transferred_bytes(t, 5);
         set_transfer_totals(t, 0, 10);
       },
       {"working", "copy", 0, 10, 0, std::nullopt}, false},
      {"the add is capped at the total",
       [](TransferState& t) {
         // 4 then 100 on a total of 10 ends at 10, not 104.
         add_transferred_bytes(t, 4);
         add_transferred_bytes(t, 100);
       },
       {"working", "copy", 0, 10, 10, std::nullopt}, false},
      {"a begin while working is refused and changes nothing",
       [](TransferState& t) {
         // The refused begin must leave the operation "copy" and the counters untouched.
         auto second = begin_transfer(t, "paste");
         ASSERT_FALSE(second);
         EXPECT_EQ(second.error().sentence(), "Aguarde a transferência atual ou cancele.");
       },
       {"working", "copy", 0, 10, 10, std::nullopt}, false},
      {"success keeps the counters",
       [](TransferState& t) { finish_transfer(t, std::string("Texto copiado.")); },
       {"done", "copy", 0, 10, 10, "Texto copiado."}, false},
      {"a stale cancel only sets the flag",
       [](TransferState& t) { cancel_transfer(t); },
       {"done", "copy", 0, 10, 10, "Texto copiado."}, true},
      {"the next begin clears the stale cancel",
       [](TransferState& t) { ASSERT_TRUE(begin_transfer(t, "files")); },
       {"working", "files", 0, 0, 0, std::nullopt}, false},
      {"a failure is an error",
       [](TransferState& t) {
         // With 3 files, 300 bytes and 120 sent, the error keeps these counters and its own
         // sentence.
         set_transfer_totals(t, 3, 300);
         add_transferred_bytes(t, 120);
         finish_transfer(t, failure("Metadados fora dos limites."));
       },
       {"error", "files", 3, 300, 120, "Metadados fora dos limites."}, false},
      {"a failure after a cancel is cancelled",
       [](TransferState& t) {
         ASSERT_TRUE(begin_transfer(t, "paste"));
         // A cancel alone leaves the state working. The finish then reports cancelled with a fixed
         // sentence that replaces the failure text. The flag stays set until the next begin.
         cancel_transfer(t);
         EXPECT_EQ(sharing_status_snapshot(t).state, "working");  // until the worker ends
         finish_transfer(t, failure("A transferência foi interrompida. Tente novamente."));
       },
       {"cancelled", "paste", 0, 0, 0, "Transferência cancelada."}, true},
      {"a success after a cancel is cancelled too",
       [](TransferState& t) {
         // A success after a cancel is reported as cancelled as well.
         ASSERT_TRUE(begin_transfer(t, "copy"));
         cancel_transfer(t);
         finish_transfer(t, std::string("Copiado para o Técnico."));
       },
       {"cancelled", "copy", 0, 0, 0, "Transferência cancelada."}, true},
  };
  TransferState transfer;
  // An ASSERT inside act returns only from that lambda, so the later steps still run under their
  // own trace.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act(transfer);
    EXPECT_EQ(sharing_status_snapshot(transfer), step.expected);
    EXPECT_EQ(transfer.cancel_requested.load(), step.cancel_flag);
  }
}

// Without saturation, (max - 1) + 5 wraps to 3. That is below the total, so the cap alone would
// not catch it, and the result must be exactly max.
TEST(TransferState, TheAddSaturatesBeforeTheCap) {
  TransferState transfer;
  ASSERT_TRUE(begin_transfer(transfer, "files"));
  const auto max = std::numeric_limits<std::uint64_t>::max();
  set_transfer_totals(transfer, 1, max);
  add_transferred_bytes(transfer, max - 1);
  add_transferred_bytes(transfer, 5);  // would wrap to 3
  EXPECT_EQ(sharing_status_snapshot(transfer).transferred_bytes, max);
}

TEST(TransferState, ACancelFromAnotherThreadEndsABlockedReadAtOnce) {
  auto pair = testing::loopback_pair();
  // With a 60 s receive time-out, a read that ends within the 20 s bound below can only have been
  // ended by the cancel.
  ASSERT_TRUE(pair.near.set_receive_timeout(60s));  // only the cancel can end the read
  TransferState transfer;
  ASSERT_TRUE(begin_transfer(transfer, "copy"));
  ASSERT_TRUE(attach_transfer_socket(transfer, pair.near));

  std::atomic<bool> ended{false};
  platform::SocketResult<void> outcome;
  std::thread reader([&] {
    std::array<std::uint8_t, 4> buffer{};
    outcome = pair.near.read_exact(std::span<std::uint8_t>(buffer));
    ended.store(true);
  });
  // Gives the reader time to block in read_exact; ended still false confirms it is waiting.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(ended.load());
  const auto before = std::chrono::steady_clock::now();
  cancel_transfer(transfer);
  reader.join();
  // Far below the read's own 60 s time-out, with room for a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 20s);
  EXPECT_FALSE(outcome);
  // The cancel both broke the read and dropped the registered duplicate.
  EXPECT_FALSE(transfer.registered_socket.has_value());
  // Finishing with a failure after the cancel reports cancelled.
  finish_transfer(transfer, failure("A transferência foi interrompida. Tente novamente."));
  EXPECT_EQ(sharing_status_snapshot(transfer).state, "cancelled");
}

// A cancel made before attach refuses registration. After finish and a new begin, attaching twice
// still leaves a single duplicate, which finish releases.
TEST(TransferState, RegistrationAfterACancelIsRefusedAndFinishReleasesTheHandle) {
  auto pair = testing::loopback_pair();
  TransferState transfer;
  ASSERT_TRUE(begin_transfer(transfer, "paste"));
  cancel_transfer(transfer);
  auto refused = attach_transfer_socket(transfer, pair.near);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().sentence(), "Transferência cancelada.");
  EXPECT_FALSE(transfer.registered_socket.has_value());

  finish_transfer(transfer, std::string("x"));
  ASSERT_TRUE(begin_transfer(transfer, "paste"));
  ASSERT_TRUE(attach_transfer_socket(transfer, pair.near));
  ASSERT_TRUE(attach_transfer_socket(transfer, pair.near));  // replaces the older duplicate
  finish_transfer(transfer, std::string("x"));
  EXPECT_FALSE(transfer.registered_socket.has_value());
  // Finishing closes the duplicate without a shutdown: the connection still carries bytes.
  testing::write_raw(pair.far, "ok");
  std::array<std::uint8_t, 2> got{};
  EXPECT_TRUE(pair.near.read_exact(std::span<std::uint8_t>(got)));
}

// A new store replaces the earlier drop, and a take empties the slot. A cancel discards a pending
// drop even when no transfer has begun.
TEST(TransferState, APendingDropIsReplacedTakenOnceAndDiscardedByACancel) {
  TransferState transfer;
  // Any monotonic instant works here; only the 1 s gap between the two drops is checked.
  const base::MonoTime at{std::chrono::seconds(5)};
  store_pending_drop(transfer, {"/a"}, at);
  store_pending_drop(transfer, {"/b", "/c"}, at + 1s);
  auto taken = take_pending_drop(transfer);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->paths, (std::vector<std::filesystem::path>{"/b", "/c"}));
  EXPECT_EQ(taken->dropped_at, at + 1s);
  EXPECT_FALSE(take_pending_drop(transfer));
  store_pending_drop(transfer, {"/d"}, at);
  cancel_transfer(transfer);
  EXPECT_FALSE(take_pending_drop(transfer));
}

}  // namespace
}  // namespace kivo::transfer
