/*
 * Remote-desktop page commands. The frame, input, stream and privacy commands first pass
 * require_viewer_authorization through after_viewer_guard. Window commands check ownership with
 * check_viewer_window. remote_start checks pairing prerequisites, then the role: technician needs
 * a sign-in and its own viewer window, and other roles need the "main" window. Session results are
 * turned into JSON through snapshot_json.
 */
#include "commands/remote_commands.h"

#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "account/auth_state.h"
#include "pairing/pairing_state.h"
#include "pairing/remote_readiness.h"
#include "pairing/session_refresh.h"
#include "pairing/session_status.h"
#include "remote/control_requests.h"
#include "remote/remote_lifecycle.h"
#include "remote/remote_session.h"
#include "remote/remote_snapshot.h"
#include "remote/viewer_session.h"
#include "transfer/file_drop.h"

namespace kivo::remote {
namespace {

std::string_view label_of(const platform::WindowPtr& window) {
  // A null window gives an empty label, which then fails the label checks below.
  return window ? std::string_view(window->label()) : std::string_view();
}

Result<nlohmann::ordered_json> snapshot_reply(Result<RemoteSnapshot> snapshot) {
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  return snapshot_json(*snapshot);
}

// The native file drop goes onto the viewer's window here, handed to the UI thread once its page
// is ready; a failure to hand it over is ignored.
void post_native_drop(platform::App& app, const platform::WindowPtr& window,
                      std::weak_ptr<RemoteState> remote) {
  transfer::install_native_drop_on_ui_thread(app, window, std::move(remote));
}

// The viewer's guard, then op: op's result, or the guard's refusal.
template <class Op>
auto after_viewer_guard(std::string_view window_label, pairing::PairingState& pairing,
                        ViewerWindowState& viewer, const pairing::RemoteDesktop& remote, Op op)
    -> decltype(op()) {
  if (auto allowed = pairing::require_viewer_authorization(window_label, viewer, remote, pairing);
      !allowed) {
    return std::unexpected(std::move(allowed.error()));
  }
  return op();
}

bool viewer_holds_session(ViewerWindowState& viewer) {
  // session_id is read under viewer.mutex because other threads set and clear it.
  std::lock_guard lock(viewer.mutex);
  return viewer.session_id.has_value();
}

}  // namespace

Result<std::vector<std::uint8_t>> latest_remote_frame(RemoteState& state) {
  // slot_mutex is taken before latest_frame_mutex; both are held while the frame is returned.
  std::lock_guard slot(state.slot_mutex);
  const auto& session = state.session;
  // A frame is given only to the technician side of an active session; a missing session, another
  // role or an ended session gives the not-connected sentence.
  if (!session || session->role != "technician" || !session->is_active()) {
    return error_from_static(viewer_not_connected_sentence);
  }
  std::lock_guard frame(session->latest_frame_mutex);
  return session->latest_frame;
}

Result<nlohmann::ordered_json> remote_start(std::string_view window_label,
                                            pairing::PairingState& pairing,
                                            const account::AuthState& auth,
                                            ViewerWindowState& viewer, RemoteState& state) {
  // Pairing prerequisites are checked before the role, so their error wins even for a technician
  // who is not signed in.
  auto params = pairing::check_remote_prerequisites(pairing);
  if (!params) return std::unexpected(std::move(params.error()));
  if (pairing.role == "technician") {
    if (auto signed_in = account::require_technician_session(auth); !signed_in) {
      return std::unexpected(std::move(signed_in.error()));
    }
    // The viewer window must belong to the technician role and to this pairing session's id.
    if (auto own = check_viewer_window(viewer, window_label, "technician", params->session_id);
        !own) {
      return std::unexpected(std::move(own.error()));
    }
  } else if (window_label != "main") {
    return error_from_static("Atendimento indisponível nesta janela.");
  }
  // params is moved into the session only after every check has passed.
  return snapshot_reply(start_remote_session(state, std::move(*params)));
}

Result<nlohmann::ordered_json> remote_stop(const pairing::RemoteDesktop& remote) {
  // No window or viewer guard: any window may stop the session.
  return snapshot_reply(pairing::stop_remote_and_wait(remote));
}

nlohmann::ordered_json remote_status(RemoteState& state) {
  return snapshot_json(remote_status_snapshot(state));
}

Result<std::vector<std::uint8_t>> remote_frame(std::string_view window_label,
                                               pairing::PairingState& pairing,
                                               ViewerWindowState& viewer, RemoteState& state,
                                               const pairing::RemoteDesktop& remote) {
  return after_viewer_guard(window_label, pairing, viewer, remote,
                            [&] { return latest_remote_frame(state); });
}

Result<nlohmann::ordered_json> remote_input(std::string_view window_label,
                                            pairing::PairingState& pairing,
                                            ViewerWindowState& viewer, RemoteState& state,
                                            const pairing::RemoteDesktop& remote,
                                            const InputEvent& event) {
  return after_viewer_guard(window_label, pairing, viewer, remote,
                            [&]() -> Result<nlohmann::ordered_json> {
                              // A send failure becomes the reply; success gives a JSON null.
                              if (auto sent = send_remote_input(state, event); !sent) {
                                return std::unexpected(std::move(sent.error()));
                              }
                              return nullptr;
                            });
}

Result<nlohmann::ordered_json> remote_configure(std::string_view window_label,
                                                pairing::PairingState& pairing,
                                                ViewerWindowState& viewer, RemoteState& state,
                                                const pairing::RemoteDesktop& remote,
                                                const StreamSettings& settings) {
  return after_viewer_guard(window_label, pairing, viewer, remote, [&] {
    return snapshot_reply(configure_remote_stream(state, settings));
  });
}

Result<nlohmann::ordered_json> remote_set_privacy(std::string_view window_label,
                                                  pairing::PairingState& pairing,
                                                  ViewerWindowState& viewer, RemoteState& state,
                                                  const pairing::RemoteDesktop& remote,
                                                  bool enabled) {
  return after_viewer_guard(window_label, pairing, viewer, remote,
                            [&] { return snapshot_reply(set_remote_privacy(state, enabled)); });
}

Result<nlohmann::ordered_json> viewer_frontend_ready(platform::App& app,
                                                     const platform::WindowPtr& window,
                                                     ViewerWindowState& viewer,
                                                     std::weak_ptr<RemoteState> remote) {
  // Only the viewer window, while it holds a session, may report ready.
  if (label_of(window) != viewer_window_label || !viewer_holds_session(viewer)) {
    return error_from_static("A janela do atendimento não está disponível.");
  }
  // ready is set before the drop is posted and the window is shown, and it stays set if showing
  // fails.
  viewer.ready.store(true);
  post_native_drop(app, window, std::move(remote));
  // show runs first and set_focus only if it succeeded.
  if (!window->show() || !window->set_focus()) {
    return error_from_static("Não foi possível mostrar o controle remoto.");
  }
  return nullptr;
}

Result<nlohmann::ordered_json> get_remote_context(const platform::WindowPtr& window,
                                                  pairing::PairingState& pairing,
                                                  ViewerWindowState& viewer) {
  const auto session = pairing::pairing_snapshot(pairing);
  // session_id is given only when a pairing snapshot exists and carries an id; otherwise the
  // window check runs without one.
  const auto session_id = session && session->session_id
                              ? std::optional<std::string_view>(*session->session_id)
                              : std::nullopt;
  if (auto own = check_viewer_window(viewer, label_of(window), pairing.role, session_id); !own) {
    return std::unexpected(std::move(own.error()));
  }
  const auto fullscreen = window->is_fullscreen();
  nlohmann::ordered_json context;
  context["role"] = pairing.role;
  context["session"] = session ? pairing::session_status_json(*session) : nlohmann::ordered_json();
  // An unknown fullscreen state is reported as false.
  context["fullscreen"] = fullscreen && *fullscreen;
  return context;
}

Result<nlohmann::ordered_json> remote_window_minimize(const platform::WindowPtr& window,
                                                      pairing::PairingState& pairing,
                                                      ViewerWindowState& viewer) {
  // No session id is passed, so only the window's role and label are checked.
  if (auto own = check_viewer_window(viewer, label_of(window), pairing.role, std::nullopt); !own) {
    return std::unexpected(std::move(own.error()));
  }
  if (!window->minimize()) return error_from_static("Não foi possível minimizar a janela.");
  return nullptr;
}

Result<nlohmann::ordered_json> remote_window_fullscreen(const platform::WindowPtr& window,
                                                        pairing::PairingState& pairing,
                                                        ViewerWindowState& viewer, bool enabled) {
  if (auto own = check_viewer_window(viewer, label_of(window), pairing.role, std::nullopt); !own) {
    return std::unexpected(std::move(own.error()));
  }
  if (!window->set_fullscreen(enabled)) {
    return error_from_static("Não foi possível ajustar a tela cheia.");
  }
  // On success the reply echoes the requested state as a JSON boolean.
  return enabled;
}

}  // namespace kivo::remote
