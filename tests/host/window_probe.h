// Looks at a host window from outside, as other programs and the window manager see it: what the
// X server holds for it once GTK has sent everything it had to.
#pragma once

#include <optional>
#include <string>

#include "platform/host.h"

namespace kivo::test_support {

// Waits until GTK has laid the window out in a new frame, which is where it applies size requests
// and size hints, and the X server has handled all GTK sent. Not from the UI thread.
void settle_window(platform::App& app, platform::NativeHandle handle);

// The WM_NAME of the X window, or a text in parentheses saying why there is none.
std::string x_window_name(platform::NativeHandle handle);

// The window's size on the X server.
std::optional<platform::PhysicalSize> x_window_size(platform::NativeHandle handle);

// The window's top-left corner on the root window, and the root window's size.
std::optional<platform::PhysicalPosition> x_window_position(platform::NativeHandle handle);
std::optional<platform::PhysicalSize> x_screen_size();

// The minimum size the window's WM_NORMAL_HINTS give, or nullopt when they give none.
std::optional<platform::PhysicalSize> x_window_min_size(platform::NativeHandle handle);

}  // namespace kivo::test_support
