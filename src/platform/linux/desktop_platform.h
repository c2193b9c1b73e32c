// Everything the program's executables need of Linux, built and installed together: the Linux
// facilities, message boxes, the default browser and the WebKitGTK host. Lives for the whole of
// main(); the previous platform comes back when it ends.
#pragma once

#include "platform/linux/browser_gio.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/message_box_gtk.h"
#include "platform/linux/tray_gtk.h"
#include "platform/linux/webkit_host.h"
#include "platform/platform.h"

namespace kivo::platform {

class DesktopPlatform {
 public:
  DesktopPlatform();
  ~DesktopPlatform();
  DesktopPlatform(const DesktopPlatform&) = delete;
  DesktopPlatform& operator=(const DesktopPlatform&) = delete;

  Host& host() { return host_; }

 private:
  LinuxPlatform linux_;
  GtkMessageBoxes message_boxes_;
  GioBrowser browser_;
  WebKitHost host_;
  GtkResidentTray tray_;
  Platform previous_;
};

}  // namespace kivo::platform
