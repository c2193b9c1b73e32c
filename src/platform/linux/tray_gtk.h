// The resident icon on Linux: a GtkStatusIcon (an XEmbed icon of the freedesktop system tray)
// with its tip and a popup menu, living on the GTK thread. Whether a notification area is there
// is decided at the start from an owner of the "_NET_SYSTEM_TRAY_S<screen>" selection, looked up
// on an X connection of its own for at most 3 s (the GTK loop is never run inside the start);
// afterwards the presence follows the icon's "embedded" state, so a tray that leaves and comes
// back is reported both ways.
#pragma once

#include <memory>

#include "platform/resident_tray.h"

namespace kivo::platform {

class GtkResidentTray final : public ResidentTray {
 public:
  GtkResidentTray();
  ~GtkResidentTray() override;
  GtkResidentTray(const GtkResidentTray&) = delete;
  GtkResidentTray& operator=(const GtkResidentTray&) = delete;

  void start(const TrayDescription& description, TrayHandlers handlers) override;
  void close() override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kivo::platform
