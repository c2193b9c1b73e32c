/*
 * Adapts a RemoteSession to the TransferOperation interface that the body streamer uses. Totals
 * and progress go to the session's transfer record, and the requested bitrate is read under the
 * session's quality mutex. The clock is the shared remote clock.
 */
#include "transfer/session_transfer.h"

#include <mutex>

#include "remote/remote_session.h"
#include "remote/session_clock.h"

namespace kivo::transfer {

Result<void> check_transfer_cancelled(const remote::RemoteSession& session) {
  // An ended session counts as cancelled, just as an explicit cancel request on its transfer does.
  if (!session.is_active() || session.transfer.cancel_requested.load()) {
    return error_from_static(transfer_cancelled_sentence);
  }
  return {};
}

Result<void> SessionTransfer::check_cancelled() { return check_transfer_cancelled(session_); }

void SessionTransfer::set_totals(std::uint64_t files, std::uint64_t total_bytes) {
  set_transfer_totals(session_.transfer, files, total_bytes);
}

void SessionTransfer::add_transferred(std::uint64_t bytes) {
  add_transferred_bytes(session_.transfer, bytes);
}

std::uint32_t SessionTransfer::requested_bitrate_kbps() {
  std::lock_guard lock(session_.quality_mutex);
  return session_.quality_state.requested.bitrate_kbps;
}

base::Clock& SessionTransfer::clock() { return remote::remote_clock(); }

}  // namespace kivo::transfer
