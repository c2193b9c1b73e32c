// Screen capture from the X server: the root window is the virtual screen, at 0,0; grabs go
// through MIT-SHM when the server shares memory with us, else through a plain image request; the
// cursor comes from XFixes and always counts as showing. Changes come from the server's damage
// reports on the root window, the cursor's shape notices and the pointer's place; waiting for
// them sleeps on the connection until those notices or XInput2's raw pointer motion arrive.
// Every thread uses its own connection.
#pragma once

#include "platform/desktop_probe.h"
#include "platform/screen_capture.h"

namespace kivo::platform {

class X11ScreenCapture final : public ScreenCapture {
 public:
  // The display has no per-thread DPI setting: its pixels are always physical ones.
  bool enter_capture_dpi() override { return true; }
  void leave_capture_dpi() override {}

  std::optional<VirtualScreen> virtual_screen() override;
  std::expected<std::unique_ptr<ScreenGrab>, GrabFault> grab(const VirtualScreen& area) override;
  std::optional<CursorImage> cursor() override;
  ScreenChanges take_changes() override;  // x11_screen_changes.cpp
  bool wait_for_changes(std::chrono::milliseconds timeout) override;  // x11_screen_changes.cpp
};

// X11 has neither window stations nor secure desktops: a display that opens is the user's active
// desktop, named as the normal user desktop is.
class X11DesktopProbe final : public DesktopProbe {
 public:
  bool session_active() override;
  std::optional<std::string> window_station_name() override { return "WinSta0"; }
  std::unique_ptr<InputDesktop> open_input_desktop() override;
  std::optional<std::string> thread_desktop_name() override { return "Default"; }
};

}  // namespace kivo::platform
