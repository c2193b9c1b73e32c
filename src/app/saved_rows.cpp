/*
 * Rows for the saved-access commands. Each passes the window label, the pairing state and the
 * saved-machines state, plus its own text arguments. All rows except grants_list also pass deps,
 * built afresh for each call by saved_deps.
 */
#include "app/command_rows.h"

#include "app/session_services.h"
#include "commands/saved_commands.h"
#include "pairing/pairing_state.h"

namespace kivo::app::rows {
namespace {

// The saved-access commands' collaborators: the sign-in (rows that receive it), the version gate
// and the remote-desktop hooks.
saved::SavedCommandDeps saved_deps(const CommandCall& call) {
  saved::SavedCommandDeps deps;
  // Without a sign-in on the call, the account is left empty.
  if (call.auth) deps.account = technician_account(call);
  // Only the rows that receive the update state run the gate.
  if (call.update) deps.require_current_version = version_gate(call);
  // The remote-desktop hooks are always set. They are empty hooks when the shell has no lifecycle.
  deps.remote = remote_desktop_of(*call.shell);
  return deps;
}

}  // namespace

ReplyBody machines_list(CommandCall& call) {
  // The list takes no text argument.
  return reply_of(saved::saved_machines_list(window_label(call), *call.pairing, *call.saved,
                                             saved_deps(call)));
}

ReplyBody grants_list(CommandCall& call) {
  // Listing grants takes no deps at all.
  return reply_of(saved::saved_grants_list(window_label(call), *call.pairing, *call.saved));
}

ReplyBody access_grant(CommandCall& call) {
  // "sessionId" names the session being granted.
  return reply_of(saved::saved_access_grant(window_label(call), *call.pairing, *call.saved,
                                            saved_deps(call), text_arg(call, "sessionId")));
}

ReplyBody machine_rename(CommandCall& call) {
  // The rename takes the machine "id" and the new "name".
  return reply_of(saved::saved_machine_rename(window_label(call), *call.pairing, *call.saved,
                                              saved_deps(call), text_arg(call, "id"),
                                              text_arg(call, "name")));
}

ReplyBody access_remove(CommandCall& call) {
  // Removal takes only the "id".
  return reply_of(saved::saved_access_remove(window_label(call), *call.pairing, *call.saved,
                                             saved_deps(call), text_arg(call, "id")));
}

ReplyBody machine_connect(CommandCall& call) {
  // Connecting also takes only the "id".
  return reply_of(saved::saved_machine_connect(window_label(call), *call.pairing, *call.saved,
                                               saved_deps(call), text_arg(call, "id")));
}

}  // namespace kivo::app::rows
