// Files dropped on the viewer window become the session's pending drop, which the page's next
// remote_files_drop sends. Two routes deliver them: the web-view host's own drop (kept silently),
// and the window's native drop handler, which answers the page with kivo-file-drop and the drop
// point, or kivo-file-drop-error with the reason. Both run on the UI thread.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "base/result.h"
#include "platform/host.h"

namespace kivo::remote {
struct RemoteState;
}

namespace kivo::transfer {

inline constexpr std::string_view native_drop_failed_sentence =
    "Não foi possível arrastar. Copie os arquivos no Explorer e use Colar na janela remota.";
inline constexpr std::string_view no_dropped_file_sentence =
    "Nenhum arquivo foi solto nesta janela.";
inline constexpr std::string_view drop_thread_sentence =
    "Prepare o arrastar de arquivos na thread da janela de controle.";

inline constexpr std::string_view file_drop_event = "kivo-file-drop";
inline constexpr std::string_view file_drop_error_event = "kivo-file-drop-error";

// The host route: a drop on the viewer window keeps its paths once the technician's sign-in
// holds. Other events, other windows and every failure are ignored, and nothing is emitted.
void on_viewer_drag_drop(const std::function<Result<void>()>& require_technician_session,
                         remote::RemoteState& state, const platform::WindowPtr& window,
                         const platform::DragEvent& event);

// The native route: hands the viewer window's drops to native_drop. Only for the viewer window
// with a native handle, on the UI thread; installing again replaces the handler.
Result<void> install_native_drop(platform::App& app, const platform::WindowPtr& window,
                                 std::weak_ptr<remote::RemoteState> state);
// Posts install_native_drop to the UI thread; its failure is discarded (the host route stays).
void install_native_drop_on_ui_thread(platform::App& app, platform::WindowPtr window,
                                      std::weak_ptr<remote::RemoteState> state);

// One native drop on the window: the paths of its block become the pending drop and the page
// hears kivo-file-drop with the point, or kivo-file-drop-error with the reason.
void native_drop(platform::Window& window, const std::weak_ptr<remote::RemoteState>& state,
                 const platform::NativeDrop& drop);

}  // namespace kivo::transfer
