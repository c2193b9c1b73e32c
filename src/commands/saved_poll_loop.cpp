/*
 * Runs one saved-access pass, and only while no saved-machine operation holds the operation lock.
 * The edition picks the steps. The technician retries pending revocations in batches and then
 * picks up the grant of the ready remote session. The client confirms the startup task, polls
 * every stored grant in batches, forgets revoked ones, claims an announced connection when the
 * computer is free, and settles the startup task. A Pass records what was revoked or claimed;
 * saved_poll_turn then closes a session whose grant was revoked or, after a claim, shows the
 * window and starts the tunnel.
 */
#include "commands/saved_poll_loop.h"

#include <span>
#include <utility>
#include <vector>

#include "core/journal.h"
#include "pairing/open_saved_session.h"
#include "pairing/pairing_session.h"
#include "pairing/pairing_state.h"
#include "pairing/remote_readiness.h"
#include "pairing/require_edition.h"
#include "pairing/saved_bookkeeping.h"
#include "pairing/service_protocol.h"
#include "pairing/session_vpn.h"
#include "saved/saved_state.h"
#include "saved/service_client.h"
#include "saved/startup_registration.h"
#include "saved/startup_task.h"
#include "saved/store_json.h"
#include "saved/store_operations.h"
#include "usb/usb_session.h"

namespace kivo::saved {

namespace {

// What one pass keeps while it runs.
struct Pass {
  SavedMachinesState& saved;
  pairing::PairingState& pairing;
  // Starts from the state's revocation_ended_session, so a revocation seen by an earlier pass
  // still counts toward grant_in_use_revoked.
  bool revocation_seen = false;
  // Set only when a claim opened a session on an entry that still exists; later batches of the
  // same pass then report busy and claim nothing more.
  bool claimed = false;
};

// The service no longer knows the entry: it leaves the run's allowed ids and the store.
Result<void> forget_revoked(Pass& pass, const Credential& entry) {
  // The pass and the state mark a revocation only when the running pairing state held the id; the
  // store step runs either way and its result is the answer.
  if (pairing::revoke_saved_id(pass.pairing, entry.id)) {
    pass.revocation_seen = true;
    pass.saved.revocation_ended_session.store(true);
  }
  return mutate_saved_store(pass.saved, entry.id);
}

template <class F>
Result<void> for_each_batch(std::span<const Credential> entries, F&& handle_batch) {
  // Example with 10 entries and batches of 4: offsets 0, 4 and 8 give spans of 4, 4 and min(4, 2)
  // = 2. An empty span runs no batch and succeeds.
  for (std::size_t first = 0; first < entries.size(); first += saved_batch_size) {
    const auto batch = entries.subspan(first, std::min(saved_batch_size, entries.size() - first));
    // The first failing batch stops the walk; later batches are not handled.
    if (auto handled = handle_batch(batch); !handled) return handled;
  }
  return {};
}

// The grant picked up from the service while the running remote session is ready.
Result<void> pick_up_grant(Pass& pass) {
  // Placeholder; every path that reaches the check below has replaced it inside the locked block.
  Result<nlohmann::json> value = error_from_static("");
  {
    // The session lock is held across the request, so the session and its token stay the same
    // until the saved id is bound to the reply.
    auto held = pass.pairing.session.lock();
    const auto& session = *held;
    // No session, a remote session not yet ready, or a grant already revoked: nothing is asked,
    // and the pass succeeds.
    if (session == nullptr || !pairing::remote_session_ready(*session) ||
        pass.pairing.saved_grant_revoked.load()) {
      return {};
    }
    core::HttpRequest request(core::HttpMethod::get, pass.pairing.url("/v1/saved-machines/grant"));
    request.bearer(session->token);
    auto response = pairing::exchange_with_service(*pass.pairing.client, request);
    value = response ? pairing::service_reply_json(*response)
                     : Result<nlohmann::json>(std::unexpected(response.error()));
    if (value) pairing::bind_saved_id_of_reply(pass.pairing, *value);
  }
  if (!value) return std::unexpected(value.error());
  auto credential = credential_from_reply(*value);
  // Runs whether or not a credential was built, before either outcome is returned.
  pairing::wipe_json_texts(*value);
  if (!credential) return std::unexpected(credential.error());
  return merge_service_credential(pass.saved, std::move(*credential));
}

Result<void> technician_steps(Pass& pass) {
  auto snapshot = saved_store_snapshot(pass.saved);
  if (!snapshot) return std::unexpected(snapshot.error());
  // Only entries waiting for a confirmed revocation are sent again.
  const Entries pending = pending_revocation_entries(std::move(*snapshot));
  auto revoked = for_each_batch(pending, [&](std::span<const Credential> batch) -> Result<void> {
    const auto results = saved_revoke_all(pass.saved, batch);
    for (std::size_t i = 0; i < batch.size(); ++i) {
      // Results match the batch by index; an entry whose call failed stays in the store and is not
      // forgotten in this pass.
      if (!results[i]) continue;
      if (auto forgotten = forget_revoked(pass, batch[i]); !forgotten) return forgotten;
    }
    return {};
  });
  if (!revoked) return revoked;
  // The edition is checked after the revocations, so they are retried even when the grant pickup
  // is refused.
  if (auto edition = pairing::require_edition(pass.pairing, "technician"); !edition) return edition;
  return pick_up_grant(pass);
}

// A live session, or an ended one that left something on this computer.
bool computer_busy(pairing::PairingState& pairing) {
  auto held = pairing.session.lock();
  const auto& session = *held;
  if (session == nullptr) return false;
  const auto& view = session->status;
  // Neither rejected nor closed, and unexpired by the pairing clock, means a live session.
  if (view.status != "rejected" && view.status != "closed" &&
      pairing::session_unexpired(view, pairing::pairing_clock())) {
    return true;
  }
  // An ended session still counts while its tunnel service, tunnel config or USB changes remain.
  return session->vpn.service_installed || session->vpn.config_path.has_value() ||
         usb::usb_has_leftovers(session->usb);
}

Result<void> claim(Pass& pass, const Credential& entry, const std::string& intent_id) {
  // The new session gets a fresh random id and is tied to the intent the technician announced.
  auto opened = pairing::open_saved_session(pass.pairing, entry.id, entry.token, random_hex_id(),
                                            intent_id, nullptr);
  if (!opened) return std::unexpected(opened.error());
  // Checked after the open, because a removal may run while the open is in progress.
  if (saved_entry_exists(pass.saved, entry.id)) {
    pass.claimed = true;
  } else {
    // Removed while the claim ran: the new session is bound to a revoked id and ends.
    pairing::revoke_saved_id(pass.pairing, entry.id);
    pass.revocation_seen = true;
    pass.saved.revocation_ended_session.store(true);
  }
  return {};
}

Result<void> handle_poll(Pass& pass, bool busy, const Credential& entry,
                         const GrantPollResult& result) {
  using Kind = GrantPollResult::Kind;
  // A failed poll changes nothing; the entry is polled again next pass.
  if (result.kind == Kind::failed) return {};
  if (result.kind == Kind::revocation_confirmed || result.presence.revoked) {
    return forget_revoked(pass, entry);
  }
  const auto& intent = result.presence.intent_id;
  // A claim needs an announced intent shaped like a saved id, a free computer, no claim yet in
  // this pass, and the entry still in the store.
  if (!intent || busy || pass.claimed || !is_saved_id(*intent) ||
      !saved_entry_exists(pass.saved, entry.id)) {
    return {};
  }
  return claim(pass, entry, *intent);
}

// No active grant: the task goes, once when it was confirmed, and an owed removal is tried again
// at most once a minute.
Result<void> remove_task_without_grants(SavedMachinesState& saved) {
  if (saved.has_active_grants.load()) return {};
  // Confirmed earlier in the run: the flag is cleared and the task removed once. Example of an
  // owed removal tried at 0 s: skipped at 30 s, tried again at 60 s.
  if (saved.background_ready.exchange(false)) return remove_startup_task(saved);
  if (!saved.startup_removal_owed.load()) return {};
  const auto now = pairing::pairing_clock().now();
  if (saved.owed_removal_tried && now - *saved.owed_removal_tried < owed_removal_period) return {};
  saved.owed_removal_tried = now;
  return remove_startup_task(saved);
}

Result<void> client_steps(Pass& pass) {
  // The check runs at most once per run and only while a grant is active; its success becomes
  // background_ready.
  if (pass.saved.has_active_grants.load() && !pass.saved.startup_check_started.exchange(true)) {
    pass.saved.background_ready.store(run_startup_registration(StartupMode::check).has_value());
  }
  // Computed once before polling, so each batch starts from the same busy state.
  const bool busy = computer_busy(pass.pairing);
  auto snapshot = saved_store_snapshot(pass.saved);
  if (!snapshot) return std::unexpected(snapshot.error());
  const Entries entries = std::move(*snapshot);
  auto polled = for_each_batch(entries, [&](std::span<const Credential> batch) -> Result<void> {
    // A claim by an earlier batch makes later batches report busy to the service.
    const bool reported_busy = busy || pass.claimed;
    const auto results = saved_poll_request(pass.saved, batch, reported_busy);
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (auto handled = handle_poll(pass, reported_busy, batch[i], results[i]); !handled) {
        return handled;
      }
    }
    return {};
  });
  if (!polled) return polled;
  return remove_task_without_grants(pass.saved);
}

void journal_change(PollLoopMemory& memory, bool failed) {
  // Only a change between failing and working passes is journaled; since the memory starts as not
  // failed, a first working pass records nothing.
  if (failed == memory.last_pass_failed) return;
  memory.last_pass_failed = failed;
  core::DiagnosticEvent event("saved.poll", "ok");
  if (failed) {
    event.set_outcome("error");
    event.set_reason("saved_access_failed");
  }
}

}  // namespace

Result<PassOutcome> saved_poll_tick(SavedMachinesState& saved, pairing::PairingState& pairing) {
  // Busy lock: an empty outcome, reported as success.
  auto held = saved.operation_lock.try_lock();
  if (!held) return PassOutcome{};
  Pass pass{saved, pairing, saved.revocation_ended_session.load(), false};
  auto steps = saved.edition == "technician" ? technician_steps(pass) : client_steps(pass);
  if (!steps) return std::unexpected(steps.error());
  return PassOutcome{.claimed = pass.claimed,
                     .grant_in_use_revoked =
                         pairing.saved_grant_revoked.load() && pass.revocation_seen};
}

void saved_poll_turn(const PollLoopDeps& deps, PollLoopMemory& memory) {
  const bool client = deps.pairing->role == "client";
  // A technician pass runs only with a gate that is set and passes; clients skip the gate.
  if (!client && (!deps.require_technician_session || !deps.require_technician_session())) return;
  const auto outcome = saved_poll_tick(*deps.saved, *deps.pairing);
  // An error from the pass counts as a failed pass.
  journal_change(memory, !outcome.has_value());
  if (!outcome) return;
  if (outcome->grant_in_use_revoked) {
    pairing::close_finished_remote_session(*deps.pairing, deps.remote);
  }
  if (client && outcome->claimed) {
    if (deps.resident_hidden) deps.resident_hidden->store(false);
    if (deps.show_main_window) deps.show_main_window();
    (void)pairing::activate_session_vpn(*deps.pairing);
  }
}

void saved_poll_loop(const PollLoopDeps& deps, std::stop_token stop) {
  base::Clock& clock = pairing::pairing_clock();
  PollLoopMemory memory;
  // The wait comes first, so the first pass runs 4 s after start; a stop request during the wait
  // ends the loop.
  while (clock.sleep_unless_stopped(saved_poll_period, stop)) {
    try {
      saved_poll_turn(deps, memory);
    } catch (...) {
      // A turn that ended by an exception is a failed pass; the loop goes on.
      journal_change(memory, true);
    }
  }
}

}  // namespace kivo::saved
