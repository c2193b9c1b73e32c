/*
 * Maps each shell command row to its handler. Each function takes the page's call, pulls out its
 * arguments and the shared states the call carries, and passes them to the account, update,
 * report, remote or shell-command code. reply_of then turns the outcome into a reply. Logout and
 * install pass lambdas that capture the call by reference, so stopping the remote desktop, ending
 * pairing and closing the viewer run later inside the account or update code, against this same
 * call. Both report rows build their sources with one helper.
 */
#include "app/command_rows.h"

#include "account/auth_state.h"
#include "app/environment.h"
#include "app/main_window.h"
#include "app/sentences.h"
#include "app/session_services.h"
#include "app/shell.h"
#include "app/shell_commands.h"
#include "base/secret.h"
#include "commands/account_commands.h"
#include "commands/remote_commands.h"
#include "commands/reports_commands.h"
#include "commands/update_commands.h"
#include "pairing/pairing_state.h"
#include "pairing/session_end.h"
#include "platform/platform.h"
#include "remote/remote_lifecycle.h"
#include "remote/viewer_session.h"
#include "usb/diagnostic_summary.h"

namespace kivo::app::rows {
namespace {

// The report of the calling edition with the USB components' and remote desktop's summaries.
reports::ReportSources report_sources_of(const CommandCall& call) {
  // The remote summary is read through a lambda holding a copy of the remote pointer, so it is
  // taken when the report is built, not here. The USB summary reader is passed as a function for
  // the same reason.
  return reports::report_sources(
      call.pairing->role, [remote = call.remote] { return remote::remote_summary(*remote); },
      usb::read_usb_diagnostic_summary);
}

}  // namespace

ReplyBody frontend_ready(CommandCall& call) {
  // A call from the viewer window goes to the viewer's readiness handler. Any other window, or a
  // call with no window, goes to the main window's handler.
  if (call.window && call.window->label() == remote::viewer_window_label) {
    return reply_of(remote::viewer_frontend_ready(*call.app, call.window, *call.viewer,
                                                    call.remote));
  }
  return reply_of(main_frontend_ready(*call.shell, *call.app, call.window));
}

ReplyBody environment(CommandCall& /*call*/) { return get_environment(); }

ReplyBody remembered(CommandCall& /*call*/) { return reply_of(account::auth_remembered()); }

ReplyBody login(CommandCall& call) {
  // The password leaves the page's arguments for a buffer that wipes itself.
  auto& typed = call.args.at("password").get_ref<std::string&>();
  auto password = base::Secret::from(typed);
  // The reference from get_ref lets the wipe reach the JSON's own string, so after the copy the
  // password lives only in the Secret.
  base::wipe(typed);
  // useSaved is optional. When it is absent or not a boolean it becomes nullopt, so the login code
  // can tell "not given" apart from false.
  const auto& use_saved = call.args.value("useSaved", nlohmann::json());
  return reply_of(account::auth_login(
      *call.auth, text_arg(call, "email"), std::move(password), call.args.at("remember").get<bool>(),
      use_saved.is_boolean() ? std::optional<bool>(use_saved.get<bool>()) : std::nullopt));
}

ReplyBody status(CommandCall& call) { return reply_of(account::auth_status(*call.auth)); }

ReplyBody logout(CommandCall& call) {
  account::LogoutSteps steps;
  // These lambdas capture call by reference, so they are valid only while this row is running.
  steps.stop_remote_and_wait = [&call] { return stop_remote(call); };
  steps.end_pairing_session = [&call] { return end_pairing(call); };
  steps.close_viewer = [&call] { close_viewer(call); };
  return reply_of(account::auth_logout(*call.auth, steps));
}

ReplyBody site(CommandCall& call) {
  auto* browser = platform::current().browser;
  // With no browser on the platform, the command fails with the site error sentence and open_site
  // is never called.
  if (browser == nullptr) return Error(std::string(kSiteOpenFailed));
  return reply_of(open_site(*browser, text_arg(call, "page")));
}

ReplyBody login_mode(CommandCall& call) {
  // The edition chooses the normal size and minimum that are restored when enabled is false.
  return reply_of(set_login_mode(*call.window, edition_of(call), call.args.at("enabled").get<bool>()));
}

ReplyBody window_mode(CommandCall& call) {
  return reply_of(client_window_mode(*call.window, edition_of(call), text_arg(call, "mode")));
}

ReplyBody update_check(CommandCall& call) {
  return update::check_for_update(*call.update, call.pairing->role);
}

ReplyBody install(CommandCall& call) {
  update::InstallSteps steps;
  steps.stop_remote_and_wait = [&call] { return stop_remote(call); };
  steps.end_pairing_session = [&call] { return end_pairing(call); };
  steps.pairing_is_clean = [&call] { return pairing::pairing_is_clean(*call.pairing); };
  // Exit code 0 ends the application, but only when install_update calls this step.
  steps.exit_application = [&call] { call.app->exit(0); };
  return reply_of(update::install_update(*call.update, steps));
}

ReplyBody diagnostics_report(CommandCall& call) {
  return reply_of(reports::get_diagnostics_report(report_sources_of(call)));
}

ReplyBody send_report(CommandCall& call) {
  return reply_of(reports::send_diagnostics_report(report_sources_of(call)));
}

}  // namespace kivo::app::rows
