// The words the client's notification-area icon leaves for the session watcher and the window
// close: the tray's request, and whether the icon exists.
#pragma once

#include <atomic>
#include <cstdint>

namespace kivo::saved {

// The request word of the tray, taken by the session watcher with an exchange that leaves none.
enum TrayCommand : std::uint32_t {
  tray_none = 0,
  tray_show_main_window = 1,
  tray_end_session = 2,
  tray_end_session_and_exit = 3,
};

inline std::atomic<std::uint32_t> tray_command{tray_none};

// True while the notification-area icon exists.
inline std::atomic<bool> tray_icon_present{false};

}  // namespace kivo::saved
