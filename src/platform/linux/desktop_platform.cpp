#include "platform/linux/desktop_platform.h"

#include <iostream>

namespace kivo::platform {

DesktopPlatform::DesktopPlatform() : message_boxes_(std::cerr), previous_(current()) {
  Platform platform = linux_.platform();
  platform.message_boxes = &message_boxes_;
  platform.browser = &browser_;
  platform.host = &host_;
  platform.tray = &tray_;
  install(platform);
}

DesktopPlatform::~DesktopPlatform() { install(previous_); }

}  // namespace kivo::platform
