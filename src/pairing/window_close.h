// What happens when the user closes a window (both closes are intercepted): the client's main
// window with an active saved grant and the tray icon present is only hidden to the notification
// area; otherwise remote desktop is stopped, the pairing session ended, and the windows close
// unless something stays behind on the computer, which the pages learn through
// "kivo-close-blocked".
#pragma once

#include <string_view>

#include "platform/host.h"

namespace kivo::pairing {

struct SessionLifecycle;

inline constexpr std::string_view close_blocked_event = "kivo-close-blocked";
inline constexpr std::string_view resident_hidden_event = "kivo-resident-hidden";

// The close task for window ("main" or "remote-viewer"); runs off the user-interface thread.
// Every window operation's failure is ignored. A close that ends the attendance clears the
// viewer's session; a closing "main" closes the tray (client) and destroys the viewer; a closing
// viewer brings "main" back.
void main_window_close(const SessionLifecycle& life, platform::App& app,
                       const platform::WindowPtr& window);

}  // namespace kivo::pairing
