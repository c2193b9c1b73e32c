// The clipboard and file transfer of a session's data channel, as far as the session's life
// needs it: whether an operation is working, and its cancel. Nothing transfers yet, so the state
// is always "idle".
#pragma once

#include <atomic>
#include <string>

namespace kivo::remote {

struct TransferState {
  std::atomic<bool> cancel_requested{false};
};

struct SharingStatus {
  std::string state = "idle";
};

// Asks the operation in flight, if any, to stop.
void cancel_transfer(TransferState& transfer);
SharingStatus sharing_status_snapshot(const TransferState& transfer);

}  // namespace kivo::remote
