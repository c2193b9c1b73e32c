/*
 * Reads a window's WM_NAME over an X connection of its own, closing it before returning; it gives
 * a parenthesised text when no display opens or the window has no name.
 */
#include "x11_window_name.h"

#include <X11/Xlib.h>

namespace kivo::test_support {

std::string x_window_name(platform::NativeHandle handle) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    return "(no display)";
  }
  char* name = nullptr;
  std::string text = "(no name)";
  if (XFetchName(display, static_cast<::Window>(handle), &name) != 0 && name != nullptr) {
    text = name;
    XFree(name);
  }
  XCloseDisplay(display);
  return text;
}

}  // namespace kivo::test_support
