// The progress of the clipboard or file operation that runs, or last ran, on a remote session's
// data channel; a second handle of the connection it uses, so that another thread can break a
// blocked read or write; the cancel flag; and the files dropped on the viewer that wait for the
// page's command. One record per session, on both computers; one operation at a time.
//
// Its three mutexes are never held together: each operation takes one of them at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/result.h"
#include "platform/tcp.h"

namespace kivo::transfer {

inline constexpr std::string_view transfer_busy_sentence =
    "Aguarde a transferência atual ou cancele.";
inline constexpr std::string_view transfer_cancelled_sentence = "Transferência cancelada.";
inline constexpr std::string_view transfer_interrupted_sentence =
    "A transferência foi interrompida. Tente novamente.";

// The page's view of one operation.
struct SharingStatus {
  std::string state = "idle";            // idle, working, done, error, cancelled
  std::optional<std::string> operation;  // copy, paste, files; none before the first
  std::uint64_t files = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t transferred_bytes = 0;  // never above total_bytes
  std::optional<std::string> message;   // none while idle or working

  bool operator==(const SharingStatus&) const = default;
};

// The keys state, operation, files, totalBytes, transferredBytes, message in that order.
nlohmann::ordered_json serialize_sharing_status(const SharingStatus& status);

struct PendingDrop {
  std::vector<std::filesystem::path> paths;  // 1..64, in drop order
  base::MonoTime dropped_at;
};

struct TransferState {
  std::mutex socket_mutex;
  std::optional<platform::TcpSocket> registered_socket;
  std::mutex pending_drop_mutex;
  std::optional<PendingDrop> pending_drop;
  mutable std::mutex progress_mutex;
  SharingStatus progress;
  // Read without a lock by workers busy on the network; set before the socket is shut down.
  std::atomic<bool> cancel_requested{false};
};

SharingStatus sharing_status_snapshot(const TransferState& transfer);
// Claims the record for a new operation (flag cleared, counters and message reset), unless one
// is working.
Result<void> begin_transfer(TransferState& transfer, std::string_view operation);
// Registers a duplicate of the connection for cancel, replacing (and closing) an older one;
// refused once cancelled.
Result<void> attach_transfer_socket(TransferState& transfer, const platform::TcpSocket& socket);
// Takes the registered duplicate out and closes it, without a shutdown.
void release_transfer_socket(TransferState& transfer);
// Sets the flag, shuts the registered connection down (a blocked read or write on it fails at
// once) and discards the pending drop. The state word is left to the worker's finish.
void cancel_transfer(TransferState& transfer);
// Ends the operation: done with the success text, error with the failure's, or cancelled
// whatever the outcome once a cancel was asked. Counters and operation stay.
void finish_transfer(TransferState& transfer, const Result<std::string>& outcome);
// Adds to the bytes moved, never past the total.
void add_transferred_bytes(TransferState& transfer, std::uint64_t count);
// Sets the file count and total, and restarts the bytes moved at 0.
void set_transfer_totals(TransferState& transfer, std::uint64_t files, std::uint64_t total);

// Replaces the pending drop.
void store_pending_drop(TransferState& transfer, std::vector<std::filesystem::path> paths,
                        base::MonoTime now);
// Removes the pending drop and gives it; none when nothing was pending.
std::optional<PendingDrop> take_pending_drop(TransferState& transfer);

}  // namespace kivo::transfer
