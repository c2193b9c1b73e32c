#include "transfer/session_transfer.h"

#include "remote/remote_session.h"

namespace kivo::transfer {

Result<void> check_transfer_cancelled(const remote::RemoteSession& session) {
  if (!session.is_active() || session.transfer.cancel_requested.load()) {
    return error_from_static(transfer_cancelled_sentence);
  }
  return {};
}

}  // namespace kivo::transfer
