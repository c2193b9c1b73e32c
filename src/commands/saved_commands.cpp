/*
 * Serves the saved-access page commands of both editions. The technician lists, renames and
 * connects to saved machines; the client grants future access from a live remote session and lists
 * its grants; either edition removes an entry. Each public command first checks the calling
 * window, the role and, where needed, the sign-in, then the store's edition. The work then runs
 * under saved.operation_lock, and rename, connect, grant and remove are recorded as journal
 * events. Shared state lives in PairingState (role, current session, grant revocation) and
 * SavedMachinesState (store, startup-task flags, revocation_ended_session).
 */
#include "commands/saved_commands.h"

#include <algorithm>
#include <span>
#include <utility>

#include "commands/saved_grant_view.h"
#include "commands/saved_poll_loop.h"
#include "core/journal.h"
#include "pairing/open_saved_session.h"
#include "pairing/pairing_session.h"
#include "pairing/pairing_state.h"
#include "pairing/remote_readiness.h"
#include "pairing/require_edition.h"
#include "pairing/saved_bookkeeping.h"
#include "pairing/service_protocol.h"
#include "pairing/session_status.h"
#include "saved/machine_name.h"
#include "saved/saved_state.h"
#include "saved/service_client.h"
#include "saved/startup_task.h"
#include "saved/store_json.h"
#include "saved/store_operations.h"
#include "saved/tray_signals.h"

namespace kivo::saved {

namespace {

using nlohmann::ordered_json;

constexpr std::string_view main_window_only = "Gerencie o acesso salvo pela janela principal.";
constexpr std::string_view other_store_edition = "Ação indisponível nesta edição.";
constexpr std::string_view session_changed =
    "O atendimento mudou. Confirme a autorização novamente na conexão atual.";
// An online entry last seen less than this long ago is not rewritten. With last_seen 1000, a
// listing at now 1050 has age 50 < 60 and keeps the store as is; at now 1070 the entry is
// refreshed.
constexpr std::chrono::seconds seen_refresh_age{60};

// The journal record of one saved-access command: "error" with "saved_access_failed" unless the
// command succeeded.
template <class T>
Result<T> journaled(core::DiagnosticEvent& event, Result<T> result) {
  // The event starts as "error". Success overwrites that with "ok", failure adds the reason, and
  // both call finish. The result is returned untouched.
  if (result) {
    event.set_outcome("ok");
  } else {
    event.set_reason("saved_access_failed");
  }
  event.finish();
  return result;
}

Result<void> technician_checks(std::string_view window, const pairing::PairingState& pairing,
                               const SavedCommandDeps& deps, std::string_view edition_sentence) {
  // Window first, then role, then sign-in. An unset require_technician_session counts as not
  // signed in.
  if (window != "main") return error_from_static(main_window_only);
  if (pairing.role != "technician") return error_from_static(edition_sentence);
  if (!deps.account.require_technician_session) {
    return error_from_static("Entre com sua conta de técnico.");
  }
  return deps.account.require_technician_session();
}

Result<void> store_of_edition(const SavedMachinesState& saved, std::string_view edition) {
  // The store must belong to the edition the command is meant for.
  if (saved.edition != edition) return error_from_static(other_store_edition);
  return {};
}

ordered_json machine_view(std::string id, std::string name, bool online, bool busy,
                          std::optional<std::uint64_t> last_seen) {
  return to_json(SavedMachineView{std::move(id), std::move(name), online, busy, last_seen});
}

std::uint64_t unix_now() {
  return static_cast<std::uint64_t>(pairing::pairing_clock().unix_seconds());
}

// The refreshed view of one listed entry, or the sentence that ends the list.
Result<std::optional<ordered_json>> list_entry(pairing::PairingState& pairing,
                                               SavedMachinesState& saved, const Credential& entry,
                                               const Result<ServerStatus>& status) {
  // A revoked status ends any pairing use of the id, removes the entry from the store and drops it
  // from the list. A failed removal ends the whole listing.
  if (status && status->revoked) {
    if (pairing::revoke_saved_id(pairing, entry.id)) saved.revocation_ended_session.store(true);
    if (auto removed = mutate_saved_store(saved, entry.id); !removed) {
      return std::unexpected(removed.error());
    }
    return std::nullopt;
  }
  // No status, or a status for another id, shows the stored entry as offline and not busy, with no
  // store write.
  if (!status || status->id != entry.id) {
    return machine_view(entry.id, entry.name, false, false, entry.last_seen);
  }
  auto name = normalize_machine_name(status->name);
  if (!name) return std::unexpected(name.error());
  const std::uint64_t now = unix_now();
  // Online sets last seen to now. A stored last_seen later than now (clock moved back) counts as
  // age 0, so it is recent.
  const auto seen = status->online ? std::optional<std::uint64_t>(now) : entry.last_seen;
  const bool recent = entry.last_seen &&
                      (*entry.last_seen > now ? 0 : now - *entry.last_seen) <
                          static_cast<std::uint64_t>(seen_refresh_age.count());
  // The store is written only when the service's normalized name differs from the stored one or an
  // online entry's last_seen is stale.
  if (*name != entry.name || (status->online && !recent)) {
    if (auto refreshed = refresh_saved_entry(saved, entry.id, *name, seen); !refreshed) {
      return std::unexpected(refreshed.error());
    }
  }
  return machine_view(entry.id, std::move(*name), status->online, status->busy, seen);
}

Result<ordered_json> list_machines(pairing::PairingState& pairing, SavedMachinesState& saved) {
  // Held across the whole listing, including every status request and store write.
  const auto held = saved.operation_lock.lock();
  auto snapshot = saved_store_snapshot(saved);
  if (!snapshot) return std::unexpected(snapshot.error());
  const Entries active = active_entries(std::move(*snapshot));
  ordered_json views = ordered_json::array();
  const std::span<const Credential> all(active);
  // Entries go to the service in batches of saved_batch_size. With a batch size of 10, 25 entries
  // go as 10, 10 and 5. statuses[i] answers batch[i].
  for (std::size_t first = 0; first < all.size(); first += saved_batch_size) {
    const auto batch = all.subspan(first, std::min(saved_batch_size, all.size() - first));
    std::vector<StatusCall> calls;
    for (const auto& entry : batch) calls.push_back(status_call(saved, entry));
    const auto statuses = saved_status_all(saved, std::move(calls));
    for (std::size_t i = 0; i < batch.size(); ++i) {
      auto view = list_entry(pairing, saved, batch[i], statuses[i]);
      if (!view) return std::unexpected(view.error());
      // Removed entries are skipped. The first error replies that error with none of the views
      // gathered so far.
      if (*view) views.push_back(std::move(**view));
    }
  }
  return views;
}

Result<ordered_json> rename_machine(SavedMachinesState& saved, std::string_view id,
                                    std::string_view name) {
  if (auto store = store_of_edition(saved, "technician"); !store) {
    return std::unexpected(store.error());
  }
  // The name is normalized before the lock, so an invalid name never waits on other operations.
  auto wanted = normalize_machine_name(name);
  if (!wanted) return std::unexpected(wanted.error());
  const auto held = saved.operation_lock.lock();
  auto entry = find_saved_entry(saved, id);
  if (!entry) return std::unexpected(entry.error());
  auto status = saved_status_request(saved, rename_call(saved, *entry, *wanted));
  if (!status) return std::unexpected(status.error());
  // The service must answer for the same id and not as revoked before anything local changes.
  if (status->id != entry->id || status->revoked) {
    return error_from_static("Autorização indisponível.");
  }
  // The stored name is the service's returned name after normalization, not the caller's text.
  // last_seen keeps its stored value.
  auto local = normalize_machine_name(status->name);
  if (!local) return std::unexpected(local.error());
  if (auto renamed = rename_saved_entry(saved, entry->id, *local); !renamed) {
    return std::unexpected(renamed.error());
  }
  return machine_view(entry->id, std::move(*local), status->online, status->busy,
                      entry->last_seen);
}

Result<ordered_json> connect_machine(pairing::PairingState& pairing, SavedMachinesState& saved,
                                     const SavedCommandDeps& deps, std::string_view id) {
  // The ticket is obtained before the edition check and before the lock is taken.
  if (!deps.account.obtain_pairing_ticket) return error_from_static("Entre com sua conta de técnico.");
  auto ticket = deps.account.obtain_pairing_ticket();
  if (!ticket) return std::unexpected(ticket.error());
  if (auto store = store_of_edition(saved, "technician"); !store) {
    return std::unexpected(store.error());
  }
  const auto held = saved.operation_lock.lock();
  auto entry = find_saved_entry(saved, id);
  if (!entry) return std::unexpected(entry.error());
  // Opened with the entry's stored token, a fresh random hex id and the ticket.
  auto status = pairing::open_saved_session(pairing, entry->id, entry->token, random_hex_id(),
                                            std::nullopt, &*ticket);
  if (!status) return std::unexpected(status.error());
  // The entry vanished while the session opened (removal marks it before taking the lock), so the
  // new session is revoked at once.
  if (!saved_entry_exists(saved, entry->id)) {
    pairing::revoke_saved_id(pairing, entry->id);
    saved.revocation_ended_session.store(true);
    return error_from_static("A autorização foi revogada durante a conexão.");
  }
  return pairing::session_status_json(*status);
}

// ---- Grant --------------------------------------------------------------------------------------

Result<void> grant_preconditions(const pairing::PairingState& pairing,
                                 const SavedCommandDeps& deps, std::string_view session_id) {
  const auto snapshot = pairing::remote_status_snapshot(deps.remote);
  // The session must be the caller's, connected, with control enabled and at least one frame
  // received.
  if (pairing.role != "client" || snapshot.session_id != session_id ||
      snapshot.state != "connected" || !snapshot.control_enabled || snapshot.frames == 0) {
    return error_from_static("Conecte-se ao Técnico pelo REMOTO antes de permitir acesso futuro.");
  }
  if (!tray_icon_present.load()) {
    return error_from_static(
        "O ícone do Cliente não está disponível na bandeja. Reabra o aplicativo antes de "
        "autorizar.");
  }
  const auto active = pairing::active_remote_session_id(deps.remote);
  // A missing active session, a revoked grant or stale authorization also stops the remote session
  // before the refusal.
  if (!active || pairing.saved_grant_revoked.load() ||
      !pairing::remote_authorization_fresh(pairing, *active)) {
    (void)pairing::stop_remote_session(deps.remote);
    return error_from_static(pairing::remote_authorization_sentence);
  }
  return {};
}

bool runs_session(pairing::PairingState& pairing, std::string_view session_id) {
  const auto held = pairing.session.lock();
  return *held != nullptr && (*held)->status.session_id == session_id;
}

// The grant request under the session lock; binds a well-formed returned id to the session.
Result<nlohmann::json> send_grant(pairing::PairingState& pairing, std::string_view session_id) {
  // Rechecked here under the session lock, since the session can change between
  // grant_preconditions and this request.
  if (auto edition = pairing::require_edition(pairing, "client"); !edition) {
    return std::unexpected(edition.error());
  }
  const auto held = pairing.session.lock();
  const auto& session = *held;
  if (session == nullptr) return error_from_static("Conecte um atendimento remoto antes de autorizar.");
  if (session->status.session_id != session_id) return error_from_static(session_changed);
  if (!pairing::remote_session_ready(*session) || pairing.saved_grant_revoked.load()) {
    return error_from_static("A autorização exige um atendimento remoto conectado.");
  }
  core::HttpRequest request(core::HttpMethod::post, pairing.url("/v1/saved-machines/grant"));
  request.bearer(session->token);
  // Authorized by the session token. The body carries consent, this computer's display name and
  // the session's local id.
  request.json_body(nlohmann::json{{"consent", true},
                                   {"name", computer_display_name()},
                                   {"requestId", session->local_id}});
  const auto response = pairing::exchange_with_service(*pairing.client, request);
  if (!response) return std::unexpected(response.error());
  auto value = pairing::service_reply_json(*response);
  if (!value) return value;
  // A well-formed reply is bound to the session before it is returned. A parse error returns
  // without binding.
  pairing::bind_saved_id_of_reply(pairing, *value);
  return value;
}

// A grant that failed after the task was registered takes the task away again unless another
// grant still needs it.
template <class T>
Result<T> undo_startup_unless_granted(SavedMachinesState& saved, Result<T> failed) {
  // A failure to remove the task is ignored; the original failure is what is replied.
  if (!saved.has_active_grants.load()) (void)remove_startup_task(saved);
  return failed;
}

Result<ordered_json> grant(pairing::PairingState& pairing, SavedMachinesState& saved,
                           std::string_view session_id) {
  if (auto store = store_of_edition(saved, "client"); !store) return std::unexpected(store.error());
  const auto held = saved.operation_lock.lock();
  // The session id must be well formed and still the running session's.
  if (!is_saved_id(session_id) || !runs_session(pairing, session_id)) {
    return error_from_static(session_changed);
  }
  // The startup task and both flags are set before the service is asked. Every later failure goes
  // through undo_startup_unless_granted.
  if (auto enabled = enable_startup_task(saved); !enabled) return std::unexpected(enabled.error());
  saved.background_ready.store(true);
  saved.startup_check_started.store(true);

  auto value = send_grant(pairing, session_id);
  if (!value) return undo_startup_unless_granted(saved, Result<ordered_json>(std::unexpected(value.error())));
  auto credential = credential_from_reply(*value);
  // The reply's texts are wiped once the credential is taken from them, whether or not that
  // succeeded.
  pairing::wipe_json_texts(*value);
  if (!credential) {
    return undo_startup_unless_granted(saved, Result<ordered_json>(std::unexpected(credential.error())));
  }
  if (auto merged = merge_service_credential(saved, credential->clone()); !merged) {
    (void)saved_revoke_request(saved, *credential);
    return undo_startup_unless_granted(saved, Result<ordered_json>(std::unexpected(merged.error())));
  }
  return to_json(grant_view(saved, *credential, pairing));
}

// ---- Removal ------------------------------------------------------------------------------------

Result<void> removal(pairing::PairingState& pairing, SavedMachinesState& saved,
                     std::string_view id) {
  if (!is_saved_id(id)) return error_from_static("Máquina inválida.");
  // Blocked here at once and for good, before the service is asked anything.
  if (auto marked = mark_revocation_pending(saved, id); !marked) return marked;
  if (pairing::revoke_saved_id(pairing, id)) saved.revocation_ended_session.store(true);

  const auto held = saved.operation_lock.lock();
  auto snapshot = saved_store_snapshot(saved);
  if (!snapshot) return std::unexpected(snapshot.error());
  auto entry = take_entry_by_id(std::move(*snapshot), id);
  if (!entry) return error_from_static("Autorização não encontrada.");
  // A default-constructed Result<void> is success. Only the client edition with no active grants
  // clears background_ready and removes the startup task.
  Result<void> startup;
  if (saved.edition == "client" && !saved.has_active_grants.load()) {
    saved.background_ready.store(false);
    startup = remove_startup_task(saved);
  }
  const auto revoked = saved_revoke_request(saved, *entry);
  Result<void> forgotten;
  // The entry leaves the store only after the service confirms revocation. Otherwise it stays,
  // marked pending.
  if (revoked) forgotten = mutate_saved_store(saved, id);
  // Errors are replied in this order: store write, startup task, then pending server revocation.
  if (!forgotten) return forgotten;
  if (!startup) return startup;
  if (!revoked) {
    return error_from_static(
        "O acesso foi bloqueado neste Windows. A confirmação de revogação no servidor está "
        "pendente; mantenha o aplicativo aberto e tente novamente.");
  }
  return {};
}

Result<ordered_json> null_reply(Result<void> result) {
  if (!result) return std::unexpected(result.error());
  return ordered_json(nullptr);
}

}  // namespace

Result<ordered_json> saved_machines_list(std::string_view window, pairing::PairingState& pairing,
                                         SavedMachinesState& saved, const SavedCommandDeps& deps) {
  // Window, role and sign-in are checked before the store edition.
  if (auto checks = technician_checks(window, pairing, deps, "A lista de máquinas pertence ao Técnico.");
      !checks) {
    return std::unexpected(checks.error());
  }
  if (auto store = store_of_edition(saved, "technician"); !store) {
    return std::unexpected(store.error());
  }
  return list_machines(pairing, saved);
}

Result<ordered_json> saved_machine_rename(std::string_view window, pairing::PairingState& pairing,
                                          SavedMachinesState& saved, const SavedCommandDeps& deps,
                                          std::string_view id, std::string_view name) {
  if (auto checks = technician_checks(window, pairing, deps,
                                      "Somente o Técnico pode renomear esta máquina.");
      !checks) {
    return std::unexpected(checks.error());
  }
  core::DiagnosticEvent event("saved.rename", "error");
  return journaled(event, rename_machine(saved, id, name));
}

Result<ordered_json> saved_machine_connect(std::string_view window, pairing::PairingState& pairing,
                                           SavedMachinesState& saved, const SavedCommandDeps& deps,
                                           std::string_view id) {
  if (auto checks = technician_checks(window, pairing, deps,
                                      "Somente o Técnico pode iniciar o acesso salvo.");
      !checks) {
    return std::unexpected(checks.error());
  }
  // The version check runs only when a checker is provided.
  if (deps.require_current_version) {
    if (auto current = deps.require_current_version(); !current) {
      return std::unexpected(current.error());
    }
  }
  core::DiagnosticEvent event("saved.connect", "error");
  return journaled(event, connect_machine(pairing, saved, deps, id));
}

Result<ordered_json> saved_access_grant(std::string_view window, pairing::PairingState& pairing,
                                        SavedMachinesState& saved, const SavedCommandDeps& deps,
                                        std::string_view session_id) {
  if (window != "main") return error_from_static(main_window_only);
  // A refused precondition replies before any journal event is created.
  if (auto ready = grant_preconditions(pairing, deps, session_id); !ready) {
    return std::unexpected(ready.error());
  }
  core::DiagnosticEvent event("saved.grant", "error");
  return journaled(event, grant(pairing, saved, session_id));
}

Result<ordered_json> saved_grants_list(std::string_view window, pairing::PairingState& pairing,
                                       SavedMachinesState& saved) {
  if (window != "main") return error_from_static(main_window_only);
  if (pairing.role != "client") return error_from_static("Gerencie a autorização no Cliente.");
  if (auto store = store_of_edition(saved, "client"); !store) return std::unexpected(store.error());
  // Read without operation_lock. Every stored entry is shown, each as a grant view.
  auto snapshot = saved_store_snapshot(saved);
  if (!snapshot) return std::unexpected(snapshot.error());
  ordered_json views = ordered_json::array();
  for (const auto& entry : *snapshot) views.push_back(to_json(grant_view(saved, entry, pairing)));
  return views;
}

Result<ordered_json> saved_access_remove(std::string_view window, pairing::PairingState& pairing,
                                         SavedMachinesState& saved, const SavedCommandDeps& deps,
                                         std::string_view id) {
  if (window != "main") return error_from_static(main_window_only);
  // Only the technician edition requires a sign-in here.
  if (pairing.role == "technician") {
    if (!deps.account.require_technician_session) {
      return error_from_static("Entre com sua conta de técnico.");
    }
    if (auto signed_in = deps.account.require_technician_session(); !signed_in) {
      return std::unexpected(signed_in.error());
    }
  }
  core::DiagnosticEvent event("saved.revoke", "error");
  auto removed = removal(pairing, saved, id);
  // One pass of the loop at once, whatever the removal gave; only its revoked grant in use counts.
  const auto pass = saved_poll_tick(saved, pairing);
  // A failed pass is ignored. Only a reported revoked grant in use closes the finished remote
  // session.
  if (pass && pass->grant_in_use_revoked) {
    pairing::close_finished_remote_session(pairing, deps.remote);
  }
  // The journal records the removal's outcome only, not the poll pass.
  return journaled(event, null_reply(std::move(removed)));
}

}  // namespace kivo::saved
