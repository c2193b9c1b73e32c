/*
 * Implements the command that opens the technician's viewer window and the spec it is created
 * from. The caller window, edition and sign-in are checked first, then OpenLock serialises the
 * rest. The pairing snapshot must show an approved remote attendance with the network ready and a
 * fresh authorisation. Then either the existing window is brought to the front, or the viewer
 * state is bound to the session id, a hidden window is created and a watchdog is spawned for it.
 */
#include "commands/viewer_window_open.h"

#include <mutex>
#include <string>
#include <utility>

#include "account/auth_state.h"
#include "pairing/pairing_state.h"
#include "pairing/remote_readiness.h"
#include "pairing/session_refresh.h"
#include "remote/viewer_session.h"
#include "remote/viewer_window_size.h"

namespace kivo::remote {
namespace {

// Holds the viewer's open lock until the command ends, whatever its outcome.
class OpenLock {
 public:
  // The lock is taken in the constructor and its guard kept as a member, so it lasts as long as
  // the OpenLock.
  explicit OpenLock(ViewerWindowState& viewer) : guard_(viewer.open_lock.lock()) {}

 private:
  base::HandoffLock<>::Guard guard_;
};

// Gives nullopt both for a missing window and when current_monitor yields nothing, and
// viewer_window_size then receives no monitor.
std::optional<platform::Monitor> monitor_of(const platform::WindowPtr& window) {
  if (!window) return std::nullopt;
  auto monitor = window->current_monitor();
  return monitor ? *monitor : std::nullopt;
}

// The window of this attendance again: to the front, without a new watchdog.
Result<nlohmann::ordered_json> bring_to_front(platform::Window& existing, ViewerWindowState& viewer,
                                              std::string_view edition,
                                              std::string_view session_id) {
  // Rechecks that the existing window is the viewer for this edition and session_id, and returns
  // that check's error without showing it.
  if (auto own = check_viewer_window(viewer, viewer_window_label, edition, session_id); !own) {
    return std::unexpected(std::move(own.error()));
  }
  (void)existing.unminimize();
  if (!existing.show()) return error_from_static("Não foi possível mostrar o controle remoto.");
  if (!existing.set_focus()) return error_from_static("Não foi possível ativar o controle remoto.");
  return nullptr;
}

}  // namespace

platform::WindowSpec viewer_window_spec(platform::LogicalSize size) {
  platform::WindowSpec spec;
  spec.label = std::string(viewer_window_label);
  spec.page = "remote.html";
  spec.title = std::string(viewer_title);
  spec.size = size;
  spec.min_size = viewer_min_size;
  spec.center = true;
  spec.decorations = false;
  spec.transparent = false;
  spec.resizable = true;
  spec.maximizable = true;
  // Shown when its page reports ready, or by the watchdog.
  spec.visible = false;
  spec.focus = false;
  return spec;
}

Result<nlohmann::ordered_json> open_remote_window(
    platform::App& app, const platform::WindowPtr& window, pairing::PairingState& pairing,
    const account::AuthState& auth, const std::shared_ptr<ViewerWindowState>& viewer,
    const pairing::RemoteDesktop& remote, const TaskSpawner& spawn) {
  const std::string_view edition = pairing.role;
  if (!window || window->label() != "main" || edition != "technician") {
    return error_from_static("O controle remoto é aberto pelo Técnico.");
  }
  if (auto signed_in = account::require_technician_session(auth); !signed_in) {
    return std::unexpected(std::move(signed_in.error()));
  }
  // Taken after the cheap checks and held to the end, so two opens cannot both find no window and
  // both create one.
  const OpenLock serialised(*viewer);

  const auto session = pairing::pairing_snapshot(pairing);
  if (!session) return error_from_static("O atendimento remoto não está disponível.");
  // A snapshot without a session id gets its own sentence, separate from a missing snapshot.
  if (!session->session_id) return error_from_static("Atendimento indisponível.");
  const std::string& session_id = *session->session_id;
  if (session->mode != "remote" || session->status != "approved" || !session->network_ready ||
      !pairing::remote_authorization_fresh(pairing, session_id)) {
    return error_from_static("Aguarde a conexão com o Cliente para abrir o controle.");
  }

  // An existing viewer window is reused, and no second watchdog starts for it.
  if (const auto existing = app.window(viewer_window_label)) {
    return bring_to_front(*existing, *viewer, edition, session_id);
  }

  {
    // The session id is bound and ready cleared before the window exists, so the watchdog, which
    // reads both, sees this attendance from the start.
    std::lock_guard lock(viewer->mutex);
    viewer->session_id = session_id;
    viewer->ready.store(false);
  }
  const auto size = viewer_window_size(monitor_of(window));
  if (!app.create_window(viewer_window_spec(size))) {
    (void)clear_viewer_session(*viewer);
    return error_from_static("Não foi possível abrir a janela do controle remoto.");
  }
  // The watchdog gets viewer as a shared_ptr and remote and session_id by value, so they outlive
  // this call. It gets app by reference.
  spawn([&app, viewer, remote, session_id](std::stop_token stop) {
    viewer_startup_watchdog(app, viewer, remote, session_id, std::move(stop));
  });
  return nullptr;
}

}  // namespace kivo::remote
