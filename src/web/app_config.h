// What the web-view host needs to open the program's windows, carried inside the program: the
// application's identity, the main window's settings and the host operations the pages may use.
// The page assets and their content security policy are in packed_assets.h and serve_asset.h.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace kivo::web {

struct AppIdentity {
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;
  std::string_view package_name;
  std::string_view package_description;
  std::string_view package_authors;
  std::string_view icon;
};

// The one window declared up front; the viewer window is created at run time by remote desktop.
struct MainWindowSettings {
  std::string_view label;
  std::string_view page;
  std::string_view title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool centered = false;
  bool created_at_startup = false;
  bool visible = false;
  bool decorations = false;
  bool transparent = false;
  bool shadow = false;
  bool resizable = false;
  bool maximizable = false;
  bool minimizable = false;
  bool closable = false;
  bool focus = false;
  bool focusable = false;
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool skip_taskbar = false;
  bool content_protected = false;
  bool host_handles_file_drops = false;
  bool developer_tools = false;
  bool zoom_hotkeys = false;
  bool browser_extensions = false;
  bool private_browsing = false;
  bool scripts_enabled = false;
  bool general_autofill = false;
};

// Names of the host's own operations, as the host's bridge asks for them.
namespace host_operation {
inline constexpr std::string_view event_listen = "event.listen";
inline constexpr std::string_view event_unlisten = "event.unlisten";
inline constexpr std::string_view window_minimize = "window.minimize";
inline constexpr std::string_view window_close = "window.close";
inline constexpr std::string_view window_start_dragging = "window.start_dragging";
}  // namespace host_operation

// The host operations granted to the local pages of the program's two windows. Only what the
// pages use is offered: event subscriptions, and minimize, close and dragging of their own
// window. The program's own commands are not governed by this set.
struct HostPermissions {
  std::array<std::string_view, 2> windows;
  std::array<std::string_view, 5> operations;

  bool allows(std::string_view window_label, std::string_view operation) const;
};

struct AppConfig {
  AppIdentity identity;
  MainWindowSettings main_window;
  HostPermissions permissions;
  // The pages' content security policy as stored; each HTML response extends it (serve_asset.h).
  std::string content_security_policy;
};

// Builds the configuration; start-up builds it once and hands it to the host.
AppConfig build_app_config();

}  // namespace kivo::web
