// What the pairing session's end, its background loops and the window close need of remote
// desktop, as hooks that the start-up fills from the remote-desktop area. An empty hook stands for
// a program in which no remote session runs: stopping finds nothing, the last session counts as
// settled, there is no active session id, the status is idle, and no host is started.
//
// The hooks are called from the background loops' threads and from command tasks at the same
// time.
//
// On top of the hooks: the stop that waits for remote desktop to settle, the end of a remote
// session whose saved grant was revoked, and the two guards of the viewer, clipboard and file
// commands.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "pairing/remote_readiness.h"
#include "remote/remote_snapshot.h"

namespace kivo::account {
class AuthState;
}
namespace kivo::remote {
struct RemoteState;
struct ViewerWindowState;
}

namespace kivo::pairing {

struct PairingState;

inline constexpr std::chrono::seconds remote_stop_limit{30};
inline constexpr std::chrono::milliseconds remote_stop_poll{100};

struct RemoteDesktop {
  // Finishes the current remote session ("stopped") when no id is given or the id is the current
  // session's; its snapshot. Never fails.
  std::function<remote::RemoteSnapshot(std::optional<std::string> session_id)> stop_remote_session;
  // The current remote session's id while it is active.
  std::function<std::optional<std::string>()> active_remote_session_id;
  // The current session's status, or an idle one.
  std::function<remote::RemoteSnapshot()> remote_status_snapshot;
  // No remote session, or the last one ended and its data transfer is not working.
  std::function<bool()> remote_session_settled;
  // Starts the remote host (client) or the viewer side (technician) for the session; the
  // snapshot unchanged when that session already runs.
  std::function<Result<remote::RemoteSnapshot>(RemoteStartParams params)> start_remote_session;
};

// The five hooks over the registered remote-desktop state.
RemoteDesktop remote_desktop_hooks(std::shared_ptr<remote::RemoteState> state);

// The hooks called, or what an empty hook stands for.
remote::RemoteSnapshot stop_remote_session(const RemoteDesktop& remote,
                                           std::optional<std::string> session_id = std::nullopt);
std::optional<std::string> active_remote_session_id(const RemoteDesktop& remote);
remote::RemoteSnapshot remote_status_snapshot(const RemoteDesktop& remote);
bool remote_session_settled(const RemoteDesktop& remote);

inline constexpr std::string_view remote_stop_sentence =
    "O controle foi interrompido; aguarde a limpeza do acesso remoto.";

// Stops whatever remote session runs, then polls every 100 ms, for at most 30 s by the platform
// clock, until remote desktop has settled: its final status, or remote_stop_sentence. Holds no
// lock while it sleeps.
Result<remote::RemoteSnapshot> stop_remote_and_wait(const RemoteDesktop& remote);

// While the saved grant of the running session is revoked: stops the active remote session and
// ends the pairing session under the revoked-grant condition. Never fails.
void close_finished_remote_session(PairingState& state, const RemoteDesktop& remote);

inline constexpr std::string_view remote_authorization_sentence =
    "A autorização do acesso remoto expirou ou foi encerrada.";

// Passes while an active remote session holds a fresh authorization; otherwise stops remote
// desktop and fails with remote_authorization_sentence.
Result<void> require_remote_authorization(PairingState& state, const RemoteDesktop& remote);

// The guard of the viewer's remote-desktop commands: the calling window is the viewer of the
// active remote session (of any session the viewer holds when none is active), then the remote
// authorization.
Result<void> require_viewer_authorization(std::string_view window_label,
                                          remote::ViewerWindowState& viewer,
                                          const RemoteDesktop& remote, PairingState& state);

// The guard of the clipboard and file commands: the technician's sign-in, then the viewer's
// guard above.
Result<void> require_sharing_authorization(std::string_view window_label,
                                           const account::AuthState& auth,
                                           remote::ViewerWindowState& viewer,
                                           const RemoteDesktop& remote, PairingState& state);

}  // namespace kivo::pairing
