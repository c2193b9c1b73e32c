/*
 * Keeps each part of a session's TransferState under its own mutex: progress under progress_mutex,
 * the cancel duplicate under socket_mutex, the drop under pending_drop_mutex. A worker claims the
 * record with begin_transfer, registers its connection with attach_transfer_socket, reports
 * through set_transfer_totals and add_transferred_bytes, and ends with finish_transfer, while
 * cancel_transfer may run on another thread at any point.
 */
#include "transfer/transfer_state.h"

#include <limits>
#include <utility>

namespace kivo::transfer {
namespace {

template <class T>
nlohmann::ordered_json nullable(const std::optional<T>& value) {
  // Absent values become JSON null, so every key is present in the output.
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json serialize_sharing_status(const SharingStatus& status) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["state"] = status.state;
  out["operation"] = nullable(status.operation);
  out["files"] = status.files;
  out["totalBytes"] = status.total_bytes;
  out["transferredBytes"] = status.transferred_bytes;
  out["message"] = nullable(status.message);
  return out;
}

SharingStatus sharing_status_snapshot(const TransferState& transfer) {
  std::lock_guard lock(transfer.progress_mutex);
  return transfer.progress;
}

Result<void> begin_transfer(TransferState& transfer, std::string_view operation) {
  std::lock_guard lock(transfer.progress_mutex);
  if (transfer.progress.state == "working") return error_from_static(transfer_busy_sentence);
  // Cleared only after the busy check, so a cancel of a running operation is never undone;
  // clearing it here keeps a cancel of the previous operation from ending this one.
  transfer.cancel_requested.store(false);
  transfer.progress = SharingStatus{"working", std::string(operation), 0, 0, 0, std::nullopt};
  return {};
}

Result<void> attach_transfer_socket(TransferState& transfer, const platform::TcpSocket& socket) {
  std::optional<platform::TcpSocket> older;
  {
    std::lock_guard lock(transfer.socket_mutex);
    // The flag is read under socket_mutex, and cancel_transfer sets it before taking that mutex:
    // either this sees the cancel, or cancel finds the duplicate registered here and shuts it
    // down.
    if (transfer.cancel_requested.load()) return error_from_static(transfer_cancelled_sentence);
    auto copy = socket.duplicate();
    if (!copy) return error_from_static(transfer_interrupted_sentence);
    older.swap(transfer.registered_socket);
    transfer.registered_socket = std::move(*copy);
  }
  return {};  // the older handle closes here, outside the lock
}

void release_transfer_socket(TransferState& transfer) {
  std::optional<platform::TcpSocket> taken;
  // Declared after taken, so the lock is released before taken is destroyed and the handle closes
  // outside it.
  std::lock_guard lock(transfer.socket_mutex);
  taken.swap(transfer.registered_socket);
}

void cancel_transfer(TransferState& transfer) {
  transfer.cancel_requested.store(true);
  {
    std::lock_guard lock(transfer.socket_mutex);
    if (transfer.registered_socket) {
      transfer.registered_socket->shutdown_both();
      transfer.registered_socket.reset();
    }
  }
  std::lock_guard lock(transfer.pending_drop_mutex);
  transfer.pending_drop.reset();
}

void finish_transfer(TransferState& transfer, const Result<std::string>& outcome) {
  // Released before progress_mutex is taken, so the two locks are never held together.
  release_transfer_socket(transfer);
  std::lock_guard lock(transfer.progress_mutex);
  SharingStatus& progress = transfer.progress;
  // Checked before the outcome, so a failure caused by the cancel's shutdown is reported as
  // cancelled.
  if (transfer.cancel_requested.load()) {
    progress.state = "cancelled";
    progress.message = std::string(transfer_cancelled_sentence);
  } else if (!outcome) {
    progress.state = "error";
    progress.message = outcome.error().sentence();
  } else {
    progress.state = "done";
    progress.message = *outcome;
  }
}

void add_transferred_bytes(TransferState& transfer, std::uint64_t count) {
  std::lock_guard lock(transfer.progress_mutex);
  SharingStatus& progress = transfer.progress;
  // Saturating add, then clamp: with 90 of 100 moved and count 20, sum 110 becomes 100; with
  // transferred at max minus 5 and count 10, count exceeds room 5, sum saturates at max and the
  // clamp again gives total_bytes.
  const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - progress.transferred_bytes;
  const std::uint64_t sum = count > room ? std::numeric_limits<std::uint64_t>::max()
                                         : progress.transferred_bytes + count;
  progress.transferred_bytes = std::min(progress.total_bytes, sum);
}

void set_transfer_totals(TransferState& transfer, std::uint64_t files, std::uint64_t total) {
  std::lock_guard lock(transfer.progress_mutex);
  transfer.progress.files = files;
  transfer.progress.total_bytes = total;
  transfer.progress.transferred_bytes = 0;
}

void store_pending_drop(TransferState& transfer, std::vector<std::filesystem::path> paths,
                        base::MonoTime now) {
  std::lock_guard lock(transfer.pending_drop_mutex);
  transfer.pending_drop = PendingDrop{std::move(paths), now};
}

std::optional<PendingDrop> take_pending_drop(TransferState& transfer) {
  std::lock_guard lock(transfer.pending_drop_mutex);
  std::optional<PendingDrop> taken;
  // The swap leaves the record empty, so each stored drop is handed out at most once.
  taken.swap(transfer.pending_drop);
  return taken;
}

}  // namespace kivo::transfer
