/*
 * Helpers shared by the command rows: turning results into reply bodies, reading the edition and
 * text arguments from a call, closing the viewer, ending remote desktop and pairing, and wrapping
 * the call's states into the callbacks pairing expects.
 */
#include "app/command_rows.h"

#include "account/account_operations.h"
#include "account/auth_state.h"
#include "app/session_services.h"
#include "pairing/pairing_state.h"
#include "pairing/remote_desktop.h"
#include "pairing/session_end.h"
#include "remote/viewer_session.h"
#include "update/update_state.h"

namespace kivo::app::rows {

ReplyBody reply_of(Result<nlohmann::ordered_json> result) {
  // An error is moved into the reply body as it is, so the page receives the error in place of
  // JSON.
  if (!result) return std::move(result.error());
  return std::move(*result);
}

core::Edition edition_of(const CommandCall& call) {
  // Only a pairing state whose role is exactly "client" gives the client edition. A missing
  // pairing state or any other role gives technician.
  return call.pairing && call.pairing->role == "client" ? core::Edition::client
                                                        : core::Edition::technician;
}

const std::string& text_arg(const CommandCall& call, const char* key) {
  // Throws unless the key exists and holds a string, so this is only for arguments the row
  // declares as text.
  return call.args.at(key).get_ref<const std::string&>();
}

void close_viewer(CommandCall& call) {
  (void)remote::clear_viewer_session(*call.viewer);
  if (const auto viewer = call.app->window(remote::viewer_window_label)) (void)viewer->destroy();
}

Result<void> stop_remote(const CommandCall& call) {
  auto stopped = pairing::stop_remote_and_wait(remote_desktop_of(*call.shell));
  if (!stopped) return std::unexpected(std::move(stopped.error()));
  return {};
}

Result<void> end_pairing(const CommandCall& call) {
  return pairing::end_pairing_session(*call.pairing,
                                      pairing::EndCondition{pairing::EndCondition::Always{}});
}

pairing::TechnicianAccount technician_account(const CommandCall& call) {
  // Each lambda copies the shared_ptr, which keeps the account state alive for as long as pairing
  // holds the callback.
  return {.require_technician_session =
              [auth = call.auth] { return account::require_technician_session(*auth); },
          .obtain_pairing_ticket = [auth = call.auth] {
            return account::request_pairing_ticket(*auth);
          }};
}

pairing::VersionGate version_gate(const CommandCall& call) {
  return [updates = call.update] { return pairing::require_current_version(*updates); };
}

std::string_view window_label(const CommandCall& call) {
  return call.window ? call.window->label() : std::string_view();
}

ReplyBody bytes_of(Result<std::vector<std::uint8_t>> result) {
  if (!result) return std::move(result.error());
  return std::move(*result);
}

}  // namespace kivo::app::rows
