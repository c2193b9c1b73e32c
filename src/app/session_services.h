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
// with the given remote-desktop hooks; the client's lifecycle closes its notification-area icon.
std::shared_ptr<const pairing::SessionLifecycle> build_session_lifecycle(
    const StateRegistry& states, const pairing::RemoteDesktop& remote);

// The client's notification-area icon, the background loops of the pairing area and its window
// close.
ShellServices session_services();

// The remote-desktop hooks of the shell's lifecycle; empty ones (no remote session ever runs)
// when the shell has none.
const pairing::RemoteDesktop& remote_desktop_of(const Shell& shell);

}  // namespace kivo::app
