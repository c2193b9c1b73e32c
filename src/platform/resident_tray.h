// The resident client's icon in the notification area: a tip, a menu of numbered items with
// separators, and two reports to the program: a request (the icon activated, or a menu item
// chosen) and whether the icon exists now.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kivo::platform {

struct TrayItem {
  std::uint32_t id = 0;  // 0: a separator
  std::string text;
};

struct TrayDescription {
  std::string tip;
  std::vector<TrayItem> menu;
  // The request an activation of the icon (a click) makes.
  std::uint32_t activate_request = 0;
};

struct TrayHandlers {
  // A request: activate_request on a click, or the id of the chosen item; a dismissed menu
  // reports nothing.
  std::function<void(std::uint32_t request)> on_request;
  // Whether the icon exists. The first call is the start's report; later calls follow the
  // notification area leaving and coming back.
  std::function<void(bool present)> on_presence;
};

class ResidentTray {
 public:
  virtual ~ResidentTray() = default;

  // On the user-interface thread: creates the icon. The first presence report may come during
  // the call or later; no report means no icon.
  virtual void start(const TrayDescription& description, TrayHandlers handlers) = 0;
  // From any thread: removes the icon on the user-interface thread, which then reports it gone.
  virtual void close() = 0;
};

}  // namespace kivo::platform
