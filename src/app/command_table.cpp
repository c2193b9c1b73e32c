#include "app/command_table.h"

#include <algorithm>
#include <string>

#include "account/account_operations.h"
#include "account/auth_state.h"
#include "app/dispatcher.h"
#include "app/environment.h"
#include "app/main_window.h"
#include "app/sentences.h"
#include "app/session_services.h"
#include "app/shell.h"
#include "app/shell_commands.h"
#include "base/json.h"
#include "base/secret.h"
#include "commands/account_commands.h"
#include "commands/local_usb_commands.h"
#include "commands/remote_commands.h"
#include "commands/reports_commands.h"
#include "commands/saved_commands.h"
#include "commands/session_commands.h"
#include "commands/transfer_commands.h"
#include "commands/update_commands.h"
#include "commands/usb_commands.h"
#include "commands/viewer_window_close.h"
#include "commands/viewer_window_open.h"
#include "commands/vpn_commands.h"
#include "pairing/pairing_state.h"
#include "pairing/remote_desktop.h"
#include "pairing/remote_readiness.h"
#include "pairing/session_end.h"
#include "pairing/session_refresh.h"
#include "pairing/version_gate.h"
#include "platform/platform.h"
#include "remote/input_event_json.h"
#include "remote/remote_lifecycle.h"
#include "remote/stream_settings.h"
#include "remote/viewer_session.h"
#include "usb/diagnostic_summary.h"

namespace kivo::app {
namespace {

using platform::ReplyBody;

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

ReplyBody reply_of(Result<nlohmann::ordered_json> result) {
  if (!result) return std::move(result.error());
  return std::move(*result);
}

// The edition word the pairing state was built with.
core::Edition edition_of(const CommandCall& call) {
  return call.pairing && call.pairing->role == "client" ? core::Edition::client
                                                        : core::Edition::technician;
}

ReplyBody frontend_ready(CommandCall& call) {
  if (call.window && call.window->label() == remote::viewer_window_label) {
    return reply_of(remote::viewer_frontend_ready(*call.app, call.window, *call.viewer,
                                                    call.remote));
  }
  return reply_of(main_frontend_ready(*call.shell, *call.app, call.window));
}

ReplyBody environment(CommandCall& /*call*/) { return get_environment(); }


const std::string& text_arg(const CommandCall& call, const char* key) {
  return call.args.at(key).get_ref<const std::string&>();
}

ReplyBody remembered(CommandCall& /*call*/) { return reply_of(account::auth_remembered()); }

ReplyBody login(CommandCall& call) {
  // The password leaves the page's arguments for a buffer that wipes itself.
  auto& typed = call.args.at("password").get_ref<std::string&>();
  auto password = base::Secret::from(typed);
  base::wipe(typed);
  const auto& use_saved = call.args.value("useSaved", nlohmann::json());
  return reply_of(account::auth_login(
      *call.auth, text_arg(call, "email"), std::move(password), call.args.at("remember").get<bool>(),
      use_saved.is_boolean() ? std::optional<bool>(use_saved.get<bool>()) : std::nullopt));
}

ReplyBody status(CommandCall& call) { return reply_of(account::auth_status(*call.auth)); }

// Forgets the viewer's session and destroys its window, without its close handling.
void close_viewer(CommandCall& call) {
  (void)remote::clear_viewer_session(*call.viewer);
  if (const auto viewer = call.app->window(remote::viewer_window_label)) (void)viewer->destroy();
}

// The attendance's end as a sign-out and an update's start take it: remote desktop first, then
// the pairing session with the end condition that always applies.
Result<void> stop_remote(const CommandCall& call) {
  auto stopped = pairing::stop_remote_and_wait(remote_desktop_of(*call.shell));
  if (!stopped) return std::unexpected(std::move(stopped.error()));
  return {};
}

Result<void> end_pairing(const CommandCall& call) {
  return pairing::end_pairing_session(*call.pairing,
                                      pairing::EndCondition{pairing::EndCondition::Always{}});
}

ReplyBody logout(CommandCall& call) {
  account::LogoutSteps steps;
  steps.stop_remote_and_wait = [&call] { return stop_remote(call); };
  steps.end_pairing_session = [&call] { return end_pairing(call); };
  steps.close_viewer = [&call] { close_viewer(call); };
  return reply_of(account::auth_logout(*call.auth, steps));
}

pairing::TechnicianAccount technician_account(const CommandCall& call) {
  return {.require_technician_session =
              [auth = call.auth] { return account::require_technician_session(*auth); },
          .obtain_pairing_ticket = [auth = call.auth] {
            return account::request_pairing_ticket(*auth);
          }};
}

// New sessions wait while a newer version of the program is known.
pairing::VersionGate version_gate(const CommandCall& call) {
  return [updates = call.update] { return pairing::require_current_version(*updates); };
}

ReplyBody create(CommandCall& call) {
  return reply_of(
      pairing::create_network(*call.pairing, technician_account(call), version_gate(call)));
}

ReplyBody create_remote(CommandCall& call) {
  return reply_of(
      pairing::create_remote_network(*call.pairing, technician_account(call), version_gate(call)));
}

ReplyBody join(CommandCall& call) {
  return reply_of(pairing::join_network(*call.pairing, text_arg(call, "code"), version_gate(call)));
}

ReplyBody site(CommandCall& call) {
  auto* browser = platform::current().browser;
  if (browser == nullptr) return Error(std::string(kSiteOpenFailed));
  return reply_of(open_site(*browser, text_arg(call, "page")));
}

ReplyBody login_mode(CommandCall& call) {
  return reply_of(set_login_mode(*call.window, edition_of(call), call.args.at("enabled").get<bool>()));
}

ReplyBody window_mode(CommandCall& call) {
  return reply_of(client_window_mode(*call.window, edition_of(call), text_arg(call, "mode")));
}

ReplyBody service(CommandCall& call) { return reply_of(pairing::server_status(*call.pairing)); }

ReplyBody vpn(CommandCall& call) { return reply_of(pairing::activate_vpn(*call.pairing)); }

ReplyBody vpn_download(CommandCall& /*call*/) {
  auto opened = pairing::open_vpn_download();
  if (!opened) return std::move(opened.error());
  return nlohmann::ordered_json();
}

ReplyBody session_status(CommandCall& call) {
  return reply_of(pairing::get_session_status(*call.pairing));
}

ReplyBody answer(CommandCall& call) {
  return reply_of(pairing::answer_session(*call.pairing, call.args.at("approve").get<bool>()));
}

ReplyBody usb_devices(CommandCall& /*call*/) { return reply_of(usb::list_usb_devices()); }

ReplyBody usb_environment(CommandCall& /*call*/) { return reply_of(usb::usbip_environment()); }

ReplyBody exportable(CommandCall& call) {
  return reply_of(pairing::list_exportable_devices(*call.pairing));
}

ReplyBody remote_usb(CommandCall& call) {
  return reply_of(pairing::list_remote_usb_devices(*call.pairing));
}

ReplyBody share(CommandCall& call) {
  return reply_of(pairing::share_usb_device(*call.pairing, text_arg(call, "instanceId")));
}

ReplyBody unshare(CommandCall& call) {
  return reply_of(pairing::unshare_usb_device(*call.pairing, text_arg(call, "instanceId")));
}

ReplyBody attach(CommandCall& call) {
  return reply_of(pairing::attach_usb_device(*call.pairing, text_arg(call, "busId")));
}

ReplyBody detach(CommandCall& call) {
  // A USBip port is a whole number of 0 to 255, refused before the session lock.
  const nlohmann::json& port = call.args.at("port");
  const std::optional<std::int64_t> number = base::json_integer(port, 0, 255);
  if (!number) return Error(argument_error_sentence("detach_usb_device", "port"));
  return reply_of(pairing::detach_usb_device(*call.pairing, static_cast<std::uint8_t>(*number)));
}

ReplyBody usb_cleanup(CommandCall& call) { return reply_of(pairing::cleanup_usb(*call.pairing)); }

ReplyBody usb_status(CommandCall& call) { return reply_of(pairing::usbip_status(*call.pairing)); }

ReplyBody end(CommandCall& call) {
  return reply_of(
      pairing::end_session(*call.pairing, remote_desktop_of(*call.shell), *call.viewer, *call.app));
}

ReplyBody update_check(CommandCall& call) {
  return update::check_for_update(*call.update, call.pairing->role);
}

ReplyBody install(CommandCall& call) {
  update::InstallSteps steps;
  steps.stop_remote_and_wait = [&call] { return stop_remote(call); };
  steps.end_pairing_session = [&call] { return end_pairing(call); };
  steps.pairing_is_clean = [&call] { return pairing::pairing_is_clean(*call.pairing); };
  steps.exit_application = [&call] { call.app->exit(0); };
  return reply_of(update::install_update(*call.update, steps));
}

// The report of the calling edition with the USB components' and remote desktop's summaries.
reports::ReportSources report_sources_of(const CommandCall& call) {
  return reports::report_sources(
      call.pairing->role, [remote = call.remote] { return remote::remote_summary(*remote); },
      usb::read_usb_diagnostic_summary);
}

ReplyBody diagnostics_report(CommandCall& call) {
  return reply_of(reports::get_diagnostics_report(report_sources_of(call)));
}

ReplyBody send_report(CommandCall& call) {
  return reply_of(reports::send_diagnostics_report(report_sources_of(call)));
}

// The saved-access commands' collaborators: the sign-in (rows that receive it), the version gate
// and the remote-desktop hooks.
saved::SavedCommandDeps saved_deps(const CommandCall& call) {
  saved::SavedCommandDeps deps;
  if (call.auth) deps.account = technician_account(call);
  // Only the rows that receive the update state run the gate.
  if (call.update) deps.require_current_version = version_gate(call);
  deps.remote = remote_desktop_of(*call.shell);
  return deps;
}

std::string_view window_label(const CommandCall& call) {
  return call.window ? call.window->label() : std::string_view();
}

ReplyBody machines_list(CommandCall& call) {
  return reply_of(saved::saved_machines_list(window_label(call), *call.pairing, *call.saved,
                                             saved_deps(call)));
}

ReplyBody grants_list(CommandCall& call) {
  return reply_of(saved::saved_grants_list(window_label(call), *call.pairing, *call.saved));
}

ReplyBody access_grant(CommandCall& call) {
  return reply_of(saved::saved_access_grant(window_label(call), *call.pairing, *call.saved,
                                            saved_deps(call), text_arg(call, "sessionId")));
}

ReplyBody machine_rename(CommandCall& call) {
  return reply_of(saved::saved_machine_rename(window_label(call), *call.pairing, *call.saved,
                                              saved_deps(call), text_arg(call, "id"),
                                              text_arg(call, "name")));
}

ReplyBody access_remove(CommandCall& call) {
  return reply_of(saved::saved_access_remove(window_label(call), *call.pairing, *call.saved,
                                             saved_deps(call), text_arg(call, "id")));
}

ReplyBody machine_connect(CommandCall& call) {
  return reply_of(saved::saved_machine_connect(window_label(call), *call.pairing, *call.saved,
                                               saved_deps(call), text_arg(call, "id")));
}

// The guard of the commands that start a transfer, as this call meets it.
transfer::SharingGuard sharing_guard(const CommandCall& call) {
  return [&call] {
    return pairing::require_sharing_authorization(window_label(call), *call.auth, *call.viewer,
                                                  remote_desktop_of(*call.shell), *call.pairing);
  };
}

ReplyBody clipboard_copy(CommandCall& call) {
  return reply_of(transfer::remote_clipboard_copy(sharing_guard(call), *call.remote,
                                                  call.args.at("cut").get<bool>()));
}

ReplyBody clipboard_paste(CommandCall& call) {
  return reply_of(transfer::remote_clipboard_paste(sharing_guard(call), *call.remote));
}

ReplyBody files_drop(CommandCall& call) {
  return reply_of(transfer::remote_files_drop(sharing_guard(call), *call.remote,
                                              call.args.at("x").get<double>(),
                                              call.args.at("y").get<double>()));
}

ReplyBody sharing_status(CommandCall& call) {
  return reply_of(transfer::remote_sharing_status(*call.viewer, window_label(call),
                                                  call.pairing->role, *call.remote));
}

ReplyBody sharing_cancel(CommandCall& call) {
  return reply_of(transfer::remote_sharing_cancel(*call.viewer, window_label(call),
                                                  call.pairing->role, *call.remote));
}

ReplyBody bytes_of(Result<std::vector<std::uint8_t>> result) {
  if (!result) return std::move(result.error());
  return std::move(*result);
}

ReplyBody start_remote(CommandCall& call) {
  return reply_of(remote::remote_start(window_label(call), *call.pairing, *call.auth, *call.viewer,
                                       *call.remote));
}

ReplyBody remote_stop(CommandCall& call) {
  return reply_of(remote::remote_stop(remote_desktop_of(*call.shell)));
}

ReplyBody remote_status(CommandCall& call) { return remote::remote_status(*call.remote); }

ReplyBody remote_frame(CommandCall& call) {
  return bytes_of(remote::remote_frame(window_label(call), *call.pairing, *call.viewer,
                                       *call.remote, remote_desktop_of(*call.shell)));
}

// An argument the host reads further than its JSON type: its standard refusal when it does not
// hold the record the command needs.
ReplyBody remote_input(CommandCall& call) {
  const auto event = remote::read_input_event(call.args.at("event"));
  if (!event) return Error(argument_error_sentence(call.command, "event"));
  return reply_of(remote::remote_input(window_label(call), *call.pairing, *call.viewer,
                                       *call.remote, remote_desktop_of(*call.shell), *event));
}

ReplyBody remote_configure(CommandCall& call) {
  const auto settings = remote::read_stream_settings(call.args.at("settings"));
  if (!settings) return Error(argument_error_sentence(call.command, "settings"));
  return reply_of(remote::remote_configure(window_label(call), *call.pairing, *call.viewer,
                                           *call.remote, remote_desktop_of(*call.shell),
                                           *settings));
}

ReplyBody remote_privacy(CommandCall& call) {
  return reply_of(remote::remote_set_privacy(window_label(call), *call.pairing, *call.viewer,
                                             *call.remote, remote_desktop_of(*call.shell),
                                             call.args.at("enabled").get<bool>()));
}

// The viewer's start-up watchdog runs as a task of its own on the shell's runtime.
remote::TaskSpawner runtime_spawner(const CommandCall& call) {
  return [&runtime = call.shell->runtime](std::move_only_function<void(std::stop_token)> body) {
    runtime.spawn([body = std::move(body), stop = runtime.stop_token()]() mutable { body(stop); });
  };
}

ReplyBody open_viewer(CommandCall& call) {
  return reply_of(remote::open_remote_window(*call.app, call.window, *call.pairing, *call.auth,
                                             call.viewer, remote_desktop_of(*call.shell),
                                             runtime_spawner(call)));
}

ReplyBody viewer_context(CommandCall& call) {
  return reply_of(remote::get_remote_context(call.window, *call.pairing, *call.viewer));
}

ReplyBody viewer_fullscreen(CommandCall& call) {
  return reply_of(remote::remote_window_fullscreen(call.window, *call.pairing, *call.viewer,
                                                   call.args.at("enabled").get<bool>()));
}

ReplyBody viewer_minimize(CommandCall& call) {
  return reply_of(remote::remote_window_minimize(call.window, *call.pairing, *call.viewer));
}

ReplyBody viewer_close(CommandCall& call) {
  return reply_of(remote::remote_window_close(*call.app, call.window, *call.pairing, *call.viewer,
                                              remote_desktop_of(*call.shell)));
}

CommandTable build_table() {
  using T = ArgType;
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
  if (edition_word != "technician") return false;
  const auto* row = find_command(table, name);
  return row == nullptr || row->access == Access::gated;
}

}  // namespace kivo::app
