// The pairing session the technician's viewer window belongs to: forgetting it before the window
// is destroyed, and the check that a call comes from the viewer of the running session.
#pragma once

#include <optional>
#include <string_view>

#include "base/result.h"
#include "remote/viewer_window_state.h"

namespace kivo::remote {

inline constexpr std::string_view viewer_window_label = "remote-viewer";

// Under the state's mutex forgets the bound session and resets the ready flag; the previous ready
// flag.
bool clear_viewer_session(ViewerWindowState& viewer);

// "Abra o controle pela janela REMOTO." unless the edition is "technician" and the calling window
// is the viewer; "Esta janela pertence a outro atendimento. Abra o controle novamente." when no
// session is bound, or when session_id is given and another session is bound.
Result<void> check_viewer_window(ViewerWindowState& viewer, std::string_view label,
                                 std::string_view edition,
                                 std::optional<std::string_view> session_id);

}  // namespace kivo::remote
