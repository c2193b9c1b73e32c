/*
 * Implements the viewer window's own close command: ownership check, remote stop, attendance end,
 * then window teardown.
 */
#include "commands/viewer_window_close.h"

#include <optional>
#include <string_view>
#include <utility>

#include "pairing/pairing_state.h"
#include "pairing/session_end.h"
#include "remote/viewer_session.h"

namespace kivo::remote {

Result<nlohmann::ordered_json> remote_window_close(platform::App& app,
                                                   const platform::WindowPtr& window,
                                                   pairing::PairingState& pairing,
                                                   ViewerWindowState& viewer,
                                                   const pairing::RemoteDesktop& remote) {
  const std::string_view label = window ? std::string_view(window->label()) : std::string_view();
  // The caller's label, or an empty one when there is no window, goes to check_viewer_window with
  // no session id to match. Its error is returned before anything is stopped.
  if (auto own = check_viewer_window(viewer, label, pairing.role, std::nullopt); !own) {
    return std::unexpected(std::move(own.error()));
  }
  const auto stopped = pairing::stop_remote_and_wait(remote);
  // The attendance ends whether or not remote desktop settled.
  const auto ended =
      pairing::end_pairing_session(pairing, pairing::EndCondition{pairing::EndCondition::Always{}});
  // Errors are checked only after both steps have run. A failed stop returns here, leaving the
  // viewer bound and its window open.
  if (!stopped) return std::unexpected(stopped.error());
  // A failed end is ignored when pairing_is_clean reports nothing left, and the close goes on.
  if (!ended && !pairing::pairing_is_clean(pairing)) return std::unexpected(ended.error());

  (void)clear_viewer_session(viewer);
  if (!window->destroy()) return error_from_static("Não foi possível fechar o controle remoto.");
  // The main window is shown and focused only after the viewer is destroyed, and failures of
  // either step are ignored.
  if (const auto main = app.window("main")) {
    (void)main->show();
    (void)main->set_focus();
  }
  return nullptr;
}

}  // namespace kivo::remote
