// The technician's clipboard and file operations: each claims the session's transfer record,
// runs on a worker thread of its own that orders it after all earlier input, opens one
// data-channel connection, performs the operation and ends the record and the journal; and
// the reads and changes of the transfer record that the viewer's commands and drops make.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "platform/tcp.h"
#include "transfer/transfer_state.h"

namespace kivo::remote {
struct RemoteSession;
struct RemoteState;
}  // namespace kivo::remote

namespace kivo::transfer {

inline constexpr std::string_view client_not_ready_sentence = "Aguarde a conexão com o Cliente.";
inline constexpr std::string_view screen_not_ready_sentence = "Aguarde a tela remota conectar.";
inline constexpr std::string_view drop_again_sentence =
    "Arraste os arquivos novamente para a tela remota.";
inline constexpr std::string_view drop_count_sentence = "Envie até 64 arquivos por vez.";
inline constexpr std::string_view data_channel_sentence =
    "O canal de arquivos não está disponível. Atualize os dois aplicativos e tente novamente.";

inline constexpr std::size_t max_dropped_paths = 64;
// A drop is taken at most this long after it was stored.
inline constexpr std::chrono::seconds drop_lifetime{10};

struct CopyOperation {
  bool cut = false;
};
struct PasteOperation {};
struct FilesOperation {
  std::vector<std::filesystem::path> paths;
  double x = 0;
  double y = 0;
};
using SharingOperation = std::variant<CopyOperation, PasteOperation, FilesOperation>;

// The current session's status, or the idle one.
SharingStatus sharing_status(remote::RemoteState& state);
// Cancels the current session's operation, then its status.
SharingStatus cancel_sharing(remote::RemoteState& state);
// The active technician session whose remote control is ready, or client_not_ready_sentence.
Result<std::shared_ptr<remote::RemoteSession>> technician_sharing_session(
    remote::RemoteState& state);
// Keeps 1..64 dropped paths for remote_files_drop, replacing an earlier drop.
Result<void> store_dropped_paths(remote::RemoteState& state,
                                 std::vector<std::filesystem::path> paths);

// Claims the session's record for operation and starts its worker: the status right after the
// claim.
Result<SharingStatus> start_sharing(const std::shared_ptr<remote::RemoteSession>& session,
                                    SharingOperation operation);
// Takes the pending drop (at most 10 s old) and starts sending it to the point x, y.
Result<SharingStatus> start_files_drop(remote::RemoteState& state, double x, double y);

// The worker's connection: bound to the local tunnel address, connected within 25 s while the
// session is active and the transfer not cancelled, configured, registered for cancel and
// authenticated as the data channel.
Result<platform::TcpSocket> connect_data_channel(remote::RemoteSession& session);

}  // namespace kivo::transfer
