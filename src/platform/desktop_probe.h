// What the machine tells about the desktop the program would see and drive: whether the
// program's session is the one at the console, and the names of its window station, of the
// desktop that takes the user's input and of the calling thread's desktop. Capture and input
// refuse to work unless these name the normal user desktop (not a lock or sign-in screen).
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace kivo::platform {

// The desktop that currently receives the user's input, held open while the caller works on it
// and released when the object goes.
class InputDesktop {
 public:
  virtual ~InputDesktop() = default;
  // Its name; nothing when the system cannot tell.
  virtual std::optional<std::string> name() const = 0;
};

class DesktopProbe {
 public:
  virtual ~DesktopProbe() = default;

  // True when the program's session is connected and active at the console.
  virtual bool session_active() = 0;
  // The name of the program's window station; nothing when the system cannot tell.
  virtual std::optional<std::string> window_station_name() = 0;
  // The input desktop, opened for reading; null when it cannot be opened.
  virtual std::unique_ptr<InputDesktop> open_input_desktop() = 0;
  // The name of the calling thread's desktop; nothing when the system cannot tell.
  virtual std::optional<std::string> thread_desktop_name() = 0;
};

}  // namespace kivo::platform
