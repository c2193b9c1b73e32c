/*
 * Decides whether the interactive desktop may be used by querying the platform's desktop probe
 * step by step. It stops at the first failure with one shared sentence. On success it hands back
 * the opened input desktop, which the caller owns.
 */
#include "remote/capture_gate.h"

#include <optional>
#include <string>

#include "platform/platform.h"

namespace kivo::remote {
namespace {

constexpr std::string_view window_station = "WinSta0";
constexpr std::string_view user_desktop = "Default";

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// An absent name never matches.
bool named(const std::optional<std::string>& name, std::string_view expected) {
  return name && object_name_is(*name, expected);
}

}  // namespace

// Only A–Z are folded, so "winsta0" matches "WinSta0" while any other byte must be identical.
bool object_name_is(std::string_view name, std::string_view expected) {
  if (name.size() != expected.size()) {
    return false;
  }
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (ascii_lower(name[i]) != ascii_lower(expected[i])) {
      return false;
    }
  }
  return true;
}

Result<std::unique_ptr<platform::InputDesktop>> check_interactive_desktop() {
  platform::DesktopProbe* probe = platform::current().desktop_probe;
  if (probe == nullptr || !probe->session_active() ||
      !named(probe->window_station_name(), window_station)) {
    return error_from_static(interactive_desktop_unavailable);
  }
  auto desktop = probe->open_input_desktop();
  // A refused desktop is released on the way out.
  if (desktop == nullptr || !named(desktop->name(), user_desktop) ||
      !named(probe->thread_desktop_name(), user_desktop)) {
    return error_from_static(interactive_desktop_unavailable);
  }
  return desktop;
}

}  // namespace kivo::remote
