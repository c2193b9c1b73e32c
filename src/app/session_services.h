// The shell's collaborators from the pairing area: the background loops and the close task, over
// the session lifecycle that start-up builds from the registered states.
#pragma once

#include <memory>

#include "app/shell.h"
#include "app/state_registry.h"

namespace kivo::pairing {
struct RemoteDesktop;
}

namespace kivo::app {

// The lifecycle over the registered pairing, account, saved-machines, viewer and resident states,
// with the given remote-desktop hooks. The notification-area icon and the saved machines' poll
// are left empty: the resident client is not part of this program yet.
std::shared_ptr<const pairing::SessionLifecycle> build_session_lifecycle(
    const StateRegistry& states, const pairing::RemoteDesktop& remote);

// The background loops of the pairing area and its window close.
ShellServices session_services();

// The remote-desktop hooks of the shell's lifecycle; empty ones (no remote session ever runs)
// when the shell has none.
const pairing::RemoteDesktop& remote_desktop_of(const Shell& shell);

}  // namespace kivo::app
