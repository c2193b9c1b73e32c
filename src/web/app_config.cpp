#include "web/app_config.h"

#include <algorithm>

#include "kivo/build_config.h"
#include "web/content_policy.h"

namespace kivo::web {

bool HostPermissions::allows(std::string_view window_label, std::string_view operation) const {
  return std::ranges::find(windows, window_label) != windows.end() &&
         std::ranges::find(operations, operation) != operations.end();
}

AppConfig build_app_config() {
  AppConfig config;
  config.identity = {
      .product_name = "Kivo USB",
      .version = build::app_version,
      .identifier = "com.kivousb.desktop",
      .package_name = "kivo-usb",
      .package_description = "Kivo USB — estação de conexões USB para assistência técnica",
      .package_authors = "",
      .icon = "icons/icon.ico",
  };
  // Hidden until the page reports ready (or the start-up watchdog shows its fallback); the
  // pages draw their own title bar, and the program intercepts the close request.
  config.main_window = {
      .label = "main",
      .page = "index.html",
      .title = "Vimbo",
      .width = 1100,
      .height = 760,
      .min_width = 900,
      .min_height = 620,
      .centered = true,
      .created_at_startup = true,
      .visible = false,
      .decorations = false,
      .transparent = true,
      .shadow = true,
      .resizable = false,
      .maximizable = false,
      .minimizable = true,
      .closable = true,
      .focus = true,
      .focusable = true,
      .fullscreen = false,
      .maximized = false,
      .always_on_top = false,
      .always_on_bottom = false,
      .visible_on_all_workspaces = false,
      .skip_taskbar = false,
      .content_protected = false,
      .host_handles_file_drops = true,
      .developer_tools = false,
      .zoom_hotkeys = false,
      .browser_extensions = false,
      // The pages keep their colour theme and the last sign-in e-mail in local storage.
      .private_browsing = false,
      .scripts_enabled = true,
      .general_autofill = true,
  };
  config.permissions = {
      .windows = {"main", "remote-viewer"},
      .operations = {host_operation::event_listen, host_operation::event_unlisten,
                     host_operation::window_minimize, host_operation::window_close,
                     host_operation::window_start_dragging},
  };
  config.content_security_policy = content_security_policy();
  return config;
}

}  // namespace kivo::web
