// The Linux facilities of the program, owned together, and the Platform that points at them.
// main() builds one and installs its platform(); tests may build one and change single
// facilities before installing it.
#pragma once

#include <filesystem>
#include <optional>

#include "kivo/build_config.h"

#include "platform/linux/data_protection_linux.h"
#include "platform/linux/elevation_linux.h"
#include "platform/linux/gtk_clipboard.h"
#include "platform/linux/known_folders.h"
#include "platform/linux/normal_user_linux.h"
#include "platform/linux/processes.h"
#include "platform/linux/registry_linux.h"
#include "platform/linux/service_control_linux.h"
#include "platform/linux/single_instance_linux.h"
#include "platform/linux/trust_manifest_linux.h"
#include "platform/linux/usb_nodes_sysfs.h"
#include "platform/linux/user_account_linux.h"
#include "platform/linux/windows_root_linux.h"
#include "platform/linux/x11_input_injector.h"
#include "platform/linux/x11_privacy_screen.h"
#include "platform/linux/x11_screen_capture.h"
#include "platform/platform.h"

namespace kivo::platform {

class LinuxPlatform {
 public:
  // Also makes the process ignore SIGPIPE (platform/signals.h). Under elevation each desktop
  // user's local application data (and so its data-protection secret, saved store, journal and
  // instance lock) lies in <user_data_root>/<uid>.
  LinuxPlatform() : LinuxPlatform(build::user_data_root) {}
  explicit LinuxPlatform(std::filesystem::path user_data_root);
  LinuxPlatform(const LinuxPlatform&) = delete;
  LinuxPlatform& operator=(const LinuxPlatform&) = delete;

  // Points into this object: valid while it lives.
  const Platform& platform() const { return platform_; }

 private:
  // Downloads is the desktop user's, named by normal_user_ (declared later: only its address is
  // taken here).
  LinuxKnownFolders folders_{&normal_user_};
  LinuxProcesses processes_;
  // Absent when the user has no local application data folder to keep its secret in.
  std::optional<LinuxDataProtection> data_protection_;
  // The Windows side, over the Windows root fixed by the build.
  LinuxWindowsRoot windows_root_;
  ManifestTrustVerifier trust_{windows_root_.root().value_or("")};
  LinuxRegistry registry_{windows_root_.root().value_or("")};
  LinuxElevation elevation_{processes_};
  LinuxUserAccount user_account_;
  LinuxNormalUser normal_user_{user_account_};
  WindowsRootServices services_{windows_root_.root().value_or("")};
  X11DesktopProbe desktop_probe_;
  X11ScreenCapture screen_capture_;
  SysfsUsbNodes usb_nodes_;
  X11InputInjector input_;
  X11PrivacyScreen privacy_screen_;
  LinuxInstanceLocks instances_{&folders_};
  GtkSelectionClipboard clipboard_;
  Platform platform_;
};

}  // namespace kivo::platform
