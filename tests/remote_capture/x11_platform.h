// The X11 facilities of capture, input and the privacy cover installed over the current platform
// for the lifetime of the object, as the program's Linux platform has them.
#pragma once

#include "platform/linux/x11_input_injector.h"
#include "platform/linux/x11_privacy_screen.h"
#include "platform/linux/x11_screen_capture.h"
#include "platform/platform.h"

namespace kivo::test_support {

class X11Platform {
 public:
  X11Platform() : previous_(platform::current()) {
    platform::Platform installed = previous_;
    installed.desktop_probe = &probe;
    installed.screen_capture = &capture;
    installed.input = &input;
    installed.privacy_screen = &privacy;
    platform::install(installed);
  }
  ~X11Platform() { platform::install(previous_); }
  X11Platform(const X11Platform&) = delete;
  X11Platform& operator=(const X11Platform&) = delete;

  platform::X11DesktopProbe probe;
  platform::X11ScreenCapture capture;
  platform::X11InputInjector input;
  platform::X11PrivacyScreen privacy;

 private:
  platform::Platform previous_;
};

}  // namespace kivo::test_support
