// A remote session's transfer as an operation sees it: whether it may go on.
#pragma once

#include "base/result.h"

namespace kivo::remote {
struct RemoteSession;
}

namespace kivo::transfer {

// "Transferência cancelada." once the session ended or its transfer was cancelled.
Result<void> check_transfer_cancelled(const remote::RemoteSession& session);

}  // namespace kivo::transfer
