// Reads a window's name straight from the X server, as other programs see it.
#pragma once

#include <string>

#include "platform/host.h"

namespace kivo::test_support {

// The WM_NAME of the X window, or a text in parentheses saying why there is none.
std::string x_window_name(platform::NativeHandle handle);

}  // namespace kivo::test_support
