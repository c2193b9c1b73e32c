/*
 * Cancelling only raises the atomic flag; the sharing status reported is always idle.
 */
#include "remote/transfer_state.h"

namespace kivo::remote {

void cancel_transfer(TransferState& transfer) { transfer.cancel_requested.store(true); }

SharingStatus sharing_status_snapshot(const TransferState&) { return {}; }

}  // namespace kivo::remote
