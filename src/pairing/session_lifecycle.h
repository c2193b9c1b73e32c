// What the background loops and the window close work with: the registered states they read and
// change, the remote-desktop hooks, and the hooks of the notification-area icon and the saved
// machines' poll. Built once by the start-up; the states are shared with the commands.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <stop_token>

#include "pairing/remote_desktop.h"

namespace kivo::account {
class AuthState;
}
namespace kivo::remote {
struct ViewerWindowState;
}
namespace kivo::saved {
struct SavedMachinesState;
}

namespace kivo::pairing {

struct PairingState;

struct SessionLifecycle {
  std::shared_ptr<PairingState> pairing;  // required
  // The technician's sign-in, which the technician watchdog validates; unused by the client.
  std::shared_ptr<account::AuthState> auth;
  // Its active-grants flag and the flag that a revocation ended the running session; may be null.
  std::shared_ptr<saved::SavedMachinesState> saved;
  std::shared_ptr<remote::ViewerWindowState> viewer;  // required
  // The flag that keeps the client's main window hidden (the shell's resident mode); may be null.
  std::shared_ptr<std::atomic<bool>> resident_hidden;
  RemoteDesktop remote;
  // Closes the client's notification-area icon and waits for it to go; empty while there is no
  // icon to close.
  std::function<void()> close_resident_tray;
  // The saved machines' poll, run as the first background loop until its token asks it to stop;
  // empty while there is no poll.
  std::function<void(std::stop_token)> saved_poll_loop;
};

}  // namespace kivo::pairing
