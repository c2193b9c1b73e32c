// The bodies of the command table's rows: each reads its row's arguments and states from the
// call and hands them to its area's page command (src/commands/), answering that command's JSON,
// bytes or sentence. Grouped as the table is: the program's own window, sign-in, update and report
// rows; the pairing session's; saved access; remote desktop with its viewer and transfers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/command_table.h"
#include "base/result.h"
#include "commands/session_commands.h"
#include "core/edition.h"
#include "pairing/version_gate.h"

namespace kivo::app::rows {

using platform::ReplyBody;

// ---- What the rows share ------------------------------------------------------------------------

ReplyBody reply_of(Result<nlohmann::ordered_json> result);
ReplyBody bytes_of(Result<std::vector<std::uint8_t>> result);
// The edition word the pairing state was built with.
core::Edition edition_of(const CommandCall& call);
const std::string& text_arg(const CommandCall& call, const char* key);
// The calling window's label, empty without a window.
std::string_view window_label(const CommandCall& call);
// Forgets the viewer's session and destroys its window, without its close handling.
void close_viewer(CommandCall& call);
// The attendance's end as a sign-out and an update's start take it: remote desktop first, then
// the pairing session with the end condition that always applies.
Result<void> stop_remote(const CommandCall& call);
Result<void> end_pairing(const CommandCall& call);
// The technician's sign-in and pairing tickets, from the call's account state.
pairing::TechnicianAccount technician_account(const CommandCall& call);
// New sessions wait while a newer version of the program is known.
pairing::VersionGate version_gate(const CommandCall& call);

// ---- The program's window, sign-in, update and reports (shell_rows.cpp) ------------------------

ReplyBody frontend_ready(CommandCall& call);
ReplyBody environment(CommandCall& call);
ReplyBody site(CommandCall& call);
ReplyBody login_mode(CommandCall& call);
ReplyBody window_mode(CommandCall& call);
ReplyBody remembered(CommandCall& call);
ReplyBody login(CommandCall& call);
ReplyBody status(CommandCall& call);
ReplyBody logout(CommandCall& call);
ReplyBody update_check(CommandCall& call);
ReplyBody install(CommandCall& call);
ReplyBody diagnostics_report(CommandCall& call);
ReplyBody send_report(CommandCall& call);

// ---- The pairing session, its tunnel and USB (session_rows.cpp) ---------------------------------

ReplyBody create(CommandCall& call);
ReplyBody create_remote(CommandCall& call);
ReplyBody join(CommandCall& call);
ReplyBody service(CommandCall& call);
ReplyBody vpn(CommandCall& call);
ReplyBody vpn_download(CommandCall& call);
ReplyBody session_status(CommandCall& call);
ReplyBody answer(CommandCall& call);
ReplyBody usb_devices(CommandCall& call);
ReplyBody usb_environment(CommandCall& call);
ReplyBody exportable(CommandCall& call);
ReplyBody remote_usb(CommandCall& call);
ReplyBody share(CommandCall& call);
ReplyBody unshare(CommandCall& call);
ReplyBody attach(CommandCall& call);
ReplyBody detach(CommandCall& call);
ReplyBody usb_cleanup(CommandCall& call);
ReplyBody usb_status(CommandCall& call);
ReplyBody end(CommandCall& call);

// ---- Saved access (saved_rows.cpp) --------------------------------------------------------------

ReplyBody machines_list(CommandCall& call);
ReplyBody grants_list(CommandCall& call);
ReplyBody access_grant(CommandCall& call);
ReplyBody machine_rename(CommandCall& call);
ReplyBody access_remove(CommandCall& call);
ReplyBody machine_connect(CommandCall& call);

// ---- Remote desktop, its viewer window, clipboard and files (remote_rows.cpp) -------------------

ReplyBody clipboard_copy(CommandCall& call);
ReplyBody clipboard_paste(CommandCall& call);
ReplyBody files_drop(CommandCall& call);
ReplyBody sharing_status(CommandCall& call);
ReplyBody sharing_cancel(CommandCall& call);
ReplyBody start_remote(CommandCall& call);
ReplyBody remote_stop(CommandCall& call);
ReplyBody remote_status(CommandCall& call);
ReplyBody remote_frame(CommandCall& call);
ReplyBody remote_input(CommandCall& call);
ReplyBody remote_configure(CommandCall& call);
ReplyBody remote_privacy(CommandCall& call);
ReplyBody open_viewer(CommandCall& call);
ReplyBody viewer_context(CommandCall& call);
ReplyBody viewer_fullscreen(CommandCall& call);
ReplyBody viewer_minimize(CommandCall& call);
ReplyBody viewer_close(CommandCall& call);

}  // namespace kivo::app::rows
