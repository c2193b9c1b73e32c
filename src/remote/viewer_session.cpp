/*
 * Binds the technician's viewer window to a pairing session: clear_viewer_session forgets that
 * binding, and check_viewer_window accepts a call only from the technician edition's viewer window
 * whose session matches.
 */
#include "remote/viewer_session.h"

#include <mutex>

namespace kivo::remote {

bool clear_viewer_session(ViewerWindowState& viewer) {
  std::lock_guard lock(viewer.mutex);
  viewer.session_id.reset();
  return viewer.ready.exchange(false);
}

Result<void> check_viewer_window(ViewerWindowState& viewer, std::string_view label,
                                 std::string_view edition,
                                 std::optional<std::string_view> session_id) {
  if (edition != "technician" || label != viewer_window_label) {
    return error_from_static("Abra o controle pela janela REMOTO.");
  }
  std::lock_guard lock(viewer.mutex);
  // When session_id is absent, the session match is skipped and any bound session passes.
  if (!viewer.session_id || (session_id && *viewer.session_id != *session_id)) {
    return error_from_static("Esta janela pertence a outro atendimento. Abra o controle novamente.");
  }
  return {};
}

}  // namespace kivo::remote
