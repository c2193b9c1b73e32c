// The operating-system seam: one object holding every facility the program needs of the
// machine. main() installs the Linux facilities; tests install fakes or Linux ones over a
// temporary root.
#pragma once

namespace kivo::base {
class Clock;
}

namespace kivo::platform {

class DataProtection;
class KnownFolders;
class Processes;
class WindowsRoot;
class TrustVerifier;
class Registry;
class Elevation;
class UserAccount;
class Host;
class ServiceControl;
class MessageBoxes;
class Browser;
class DesktopProbe;
class ScreenCapture;
class UsbNodes;
class InputInjector;
class PrivacyScreen;
class InstanceLocks;
class ResidentTray;
class NormalUser;
class Clipboard;

struct Platform {
  base::Clock* clock = nullptr;
  KnownFolders* folders = nullptr;
  Processes* processes = nullptr;
  DataProtection* data_protection = nullptr;
  WindowsRoot* windows_root = nullptr;
  TrustVerifier* trust = nullptr;
  Registry* registry = nullptr;
  Elevation* elevation = nullptr;
  UserAccount* user_account = nullptr;
  Host* host = nullptr;  // the web-view host (host.h)
  ServiceControl* services = nullptr;  // the system's service manager (service_control.h)
  MessageBoxes* message_boxes = nullptr;
  Browser* browser = nullptr;
  DesktopProbe* desktop_probe = nullptr;  // the interactive-desktop facts (desktop_probe.h)
  ScreenCapture* screen_capture = nullptr;
  UsbNodes* usb_nodes = nullptr;  // the present USB device nodes (usb_nodes.h)
  InputInjector* input = nullptr;  // synthetic input on the desktop (input_injector.h)
  PrivacyScreen* privacy_screen = nullptr;  // the customer's privacy cover (privacy_screen.h)
  InstanceLocks* instances = nullptr;  // single_instance.h
  ResidentTray* tray = nullptr;        // resident_tray.h
  NormalUser* normal_user = nullptr;  // the desktop user's file access (normal_user.h)
  Clipboard* clipboard = nullptr;      // the desktop clipboard (clipboard.h)
};

// The installed platform. Installing replaces the previous one; the caller keeps the facilities
// alive for as long as they are installed.
Platform& current();
void install(const Platform& platform);

}  // namespace kivo::platform
