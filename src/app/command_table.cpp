/*
 * Builds the single command table once and answers lookups on it. Each row gives the command's
 * name, its typed arguments, and whether it runs on the window thread or as a task. It also gives
 * whether the row is open or gated, a bit mask of the states handed to the body, and the body from
 * the rows namespace. find_command scans the rows by exact name. command_needs_technician_session
 * uses find_command to decide which calls the technician edition refuses without a signed-in
 * technician.
 */
#include "app/command_table.h"

#include <algorithm>
#include <string>

#include "app/command_rows.h"

namespace kivo::app {
namespace {

// One-letter aliases keep each row's receives mask short. D means update because U already means
// auth.
constexpr std::uint16_t W = receives_window;
constexpr std::uint16_t A = receives_app;
constexpr std::uint16_t P = receives_pairing;
constexpr std::uint16_t U = receives_auth;
constexpr std::uint16_t R = receives_remote;
constexpr std::uint16_t V = receives_viewer;
constexpr std::uint16_t S = receives_saved;
constexpr std::uint16_t D = receives_update;

constexpr Runs window = Runs::window;
constexpr Runs task = Runs::task;
constexpr Access open = Access::open;
constexpr Access gated = Access::gated;

CommandTable build_table() {
  using T = ArgType;
  using namespace rows;
  // Rows are listed in the pages' reference order. find_command returns the first row with a
  // matching name, so a repeated name would leave the later row unreachable. The masks combine
  // bits: auth_logout's A|P|R|U|V is 2+4+16+8+32 = 62. A mask of 0, as in open_site, passes only
  // the window and application. auth_status and auth_login are open, so the technician edition can
  // check and start a sign-in while nobody is signed in.
  return {
      {"frontend_ready", {}, window, open, W | V, frontend_ready},
      {"get_environment", {}, window, open, P, environment},
      {"open_site", {{"page", T::text}}, window, open, 0, site},
      {"set_login_mode", {{"enabled", T::boolean}}, window, open, W | P, login_mode},
      {"client_window_mode", {{"mode", T::text}}, window, gated, W | P, window_mode},
      {"auth_status", {}, task, open, U, status},
      {"auth_login",
       {{"email", T::text},
        {"password", T::text},
        {"remember", T::boolean},
        {"useSaved", T::optional_boolean}},
       task, open, U, login},
      // The viewer state rides along for the sign-out's closing of the viewer window.
      {"auth_logout", {}, task, open, A | P | R | U | V, logout},
      {"auth_remembered", {}, window, open, 0, remembered},
      {"server_status", {}, task, gated, P, service},
      {"create_network", {}, task, gated, P | U | D, create},
      {"create_remote_network", {}, task, gated, P | U | D, create_remote},
      {"join_network", {{"code", T::text}}, task, gated, P | D, join},
      {"get_session_status", {}, task, gated, P, session_status},
      {"answer_session", {{"approve", T::boolean}}, task, gated, P, answer},
      {"activate_vpn", {}, task, gated, P, vpn},
      // The viewer state rides along: a finished end forgets the viewer's session.
      {"end_session", {}, task, open, A | P | R | V, end},
      {"open_vpn_download", {}, window, gated, 0, vpn_download},
      {"list_usb_devices", {}, task, gated, 0, usb_devices},
      {"usbip_environment", {}, task, gated, 0, usb_environment},
      {"list_exportable_devices", {}, task, gated, P, exportable},
      {"list_remote_usb_devices", {}, task, gated, P, remote_usb},
      {"share_usb_device", {{"instanceId", T::text}}, task, gated, P, share},
      {"unshare_usb_device", {{"instanceId", T::text}}, task, open, P, unshare},
      {"attach_usb_device", {{"busId", T::text}}, task, gated, P, attach},
      {"detach_usb_device", {{"port", T::number}}, task, open, P, detach},
      {"cleanup_usb", {}, task, open, P, usb_cleanup},
      {"usbip_status", {}, task, gated, P, usb_status},
      {"remote_start", {}, task, gated, W | P | U | R | V, start_remote},
      {"remote_status", {}, window, gated, R, remote_status},
      {"remote_stop", {}, task, open, R, remote_stop},
      {"remote_frame", {}, task, gated, W | V | P | R, remote_frame},
      {"remote_input", {{"event", T::object}}, task, gated, W | V | P | R, remote_input},
      {"remote_configure", {{"settings", T::object}}, task, gated, W | V | P | R,
       remote_configure},
      {"remote_set_privacy", {{"enabled", T::boolean}}, task, gated, W | V | P | R,
       remote_privacy},
      {"open_remote_window", {}, task, gated, W | A | P | U | V, open_viewer},
      {"get_remote_context", {}, task, gated, W | P | V, viewer_context},
      {"remote_window_fullscreen", {{"enabled", T::boolean}}, window, gated, W | V | P,
       viewer_fullscreen},
      {"remote_window_minimize", {}, window, gated, W | V | P, viewer_minimize},
      {"remote_window_close", {}, task, open, W | A | P | R | V, viewer_close},
      {"remote_clipboard_copy", {{"cut", T::boolean}}, task, gated, W | P | V | R | U,
       clipboard_copy},
      {"remote_clipboard_paste", {}, task, gated, W | P | V | R | U, clipboard_paste},
      {"remote_files_drop", {{"x", T::number}, {"y", T::number}}, task, gated, W | P | V | R | U,
       files_drop},
      {"remote_sharing_status", {}, window, gated, W | P | V | R, sharing_status},
      {"remote_sharing_cancel", {}, window, open, W | P | V | R, sharing_cancel},
      {"saved_machines_list", {}, task, gated, W | P | S | U, machines_list},
      {"saved_grants_list", {}, task, gated, W | P | S, grants_list},
      {"saved_access_grant", {{"sessionId", T::text}}, task, gated, W | P | S | R, access_grant},
      {"saved_machine_rename", {{"id", T::text}, {"name", T::text}}, task, gated, W | P | S | U,
       machine_rename},
      {"saved_access_remove", {{"id", T::text}}, task, gated, W | P | S | R | U, access_remove},
      {"saved_machine_connect", {{"id", T::text}}, task, gated, W | P | S | U | D,
       machine_connect},
      {"get_diagnostics_report", {}, task, gated, P | R, diagnostics_report},
      {"send_diagnostics_report", {}, task, gated, P | R, send_report},
      {"check_for_update", {}, task, open, P | D, update_check},
      {"install_update", {}, task, open, A | P | R | D, install},
  };
}

}  // namespace

const CommandTable& command_table() {
  // The function-local static is built on the first call, and C++ runs its initialization exactly
  // once even when threads arrive together. Every later call returns the same table.
  static const CommandTable table = build_table();
  return table;
}

const CommandSpec* find_command(std::span<const CommandSpec> table, std::string_view name) {
  const auto found =
      std::ranges::find_if(table, [name](const CommandSpec& row) { return row.name == name; });
  return found == table.end() ? nullptr : &*found;
}

bool command_needs_technician_session(std::span<const CommandSpec> table,
                                      std::string_view edition_word, std::string_view name) {
  // Any other edition word, such as "client", never requires a sign-in.
  if (edition_word != "technician") return false;
  const auto* row = find_command(table, name);
  // An unknown name counts as gated. In the technician edition, "auth_login" (open) gives false,
  // while "create_network" (gated) and any unlisted name give true.
  return row == nullptr || row->access == Access::gated;
}

}  // namespace kivo::app
