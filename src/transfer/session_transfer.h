// A remote session's transfer as an operation sees it: whether it may go on, and the file body
// stream's view of it (cancel, progress, the pace the session's stream settings give).
#pragma once

#include "base/result.h"
#include "transfer/file_bodies.h"

namespace kivo::remote {
struct RemoteSession;
}

namespace kivo::transfer {

// "Transferência cancelada." once the session ended or its transfer was cancelled.
Result<void> check_transfer_cancelled(const remote::RemoteSession& session);

class SessionTransfer final : public TransferOperation {
 public:
  explicit SessionTransfer(remote::RemoteSession& session) : session_(session) {}

  Result<void> check_cancelled() override;
  void set_totals(std::uint64_t files, std::uint64_t total_bytes) override;
  void add_transferred(std::uint64_t bytes) override;
  std::uint32_t requested_bitrate_kbps() override;
  base::Clock& clock() override;

 private:
  remote::RemoteSession& session_;
};

}  // namespace kivo::transfer
