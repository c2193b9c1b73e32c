/*
 * Keeps the process's single session slot: a start checks authorization, retires the previous
 * record, derives the session's settings and runs the session on a detached thread, and stops and
 * status reads look at the same slot. A record stays in the slot after it ends, until the next
 * start replaces it. Whether a record is settled comes from its finished flag, which only the
 * session thread sets, or which a failed thread start sets. Whether its transfer has stopped
 * working also counts. The slot mutex is never held while the settings mutex is taken alone,
 * except inside a start, which nests settings under slot.
 */
#include "remote/remote_lifecycle.h"

#include <utility>

#include "core/journal.h"
#include "remote/authorization_check.h"
#include "remote/remote_session.h"
#include "remote/session_clock.h"

namespace kivo::remote {
namespace {

// A record counts as still cleaning until its thread has set finished, and also while its transfer
// reports "working".
bool still_cleaning(const RemoteSession& session) {
  return !session.finished.load() ||
         transfer::sharing_status_snapshot(session.transfer).state == "working";
}

// Returns a copy, so the caller reads the settings without holding their lock.
StreamSettings stored_settings(RemoteState& state) {
  std::lock_guard lock(state.settings_mutex);
  return state.settings;
}

}  // namespace

Result<RemoteSnapshot> start_remote_session(RemoteState& state, RemoteStartParams params) {
  if (auto checked = check_remote_authorization(params); !checked) {
    return std::unexpected(checked.error());
  }
  // The slot lock is held for the whole start, so two concurrent starts cannot both install a
  // session.
  std::lock_guard slot(state.slot_mutex);
  if (state.session) {
    RemoteSession& old = *state.session;
    // A repeated start for the running id returns that session's snapshot. Any other id, or an
    // inactive record, is finished as "stopped" first.
    if (old.active.load() && old.session_id == params.session_id) return remote_snapshot(old);
    finish_remote_session(old, "stopped", std::nullopt);
    if (still_cleaning(old)) return error_from_static(previous_cleanup_sentence);
  }
  auto session = std::make_shared<RemoteSession>(std::move(params), state.services);
  {
    // The quality lock is taken before the settings lock. If derivation fails, the function
    // returns before the slot is assigned, so the already finished old record stays in place.
    std::lock_guard quality(session->quality_mutex);
    std::lock_guard settings(state.settings_mutex);
    auto derived = derive_effective_settings(state.settings);
    if (!derived) return std::unexpected(derived.error());
    session->quality_state = *derived;
  }
  state.session = session;
  // The snapshot is taken before the thread exists, so nothing the thread does can race with it.
  RemoteSnapshot snapshot = remote_snapshot(*session);
  // The lambda holds a shared_ptr to the record, so the thread keeps it alive even after a later
  // start replaces it in the slot.
  auto thread = session->services->start_thread([session] { run_remote_session(session); });
  if (!thread) {
    // No thread will finish this record: it ends here, settled, and the next start replaces it.
    finish_remote_session(*session, "error", std::string(thread_start_failed_sentence));
    session->finished.store(true);
    return error_from_static(thread_start_failed_sentence);
  }
  // Nothing joins the thread; callers learn that it is done through finished and
  // remote_session_settled.
  thread->detach();
  return snapshot;
}

RemoteSnapshot stop_remote_session(RemoteState& state, std::optional<std::string_view> session_id) {
  std::unique_lock slot(state.slot_mutex);
  if (state.session) {
    RemoteSession& session = *state.session;
    // If the id does not match, nothing is finished, but the current record's snapshot is still
    // returned.
    if (!session_id || *session_id == session.session_id) {
      finish_remote_session(session, "stopped", std::nullopt);
    }
    return remote_snapshot(session);
  }
  // remote_status_snapshot takes the slot mutex itself, and std::mutex is not recursive, so it is
  // released first.
  slot.unlock();
  return remote_status_snapshot(state);
}

std::optional<std::string> active_remote_session_id(RemoteState& state) {
  std::lock_guard slot(state.slot_mutex);
  if (state.session && state.session->active.load()) return state.session->session_id;
  return std::nullopt;
}

RemoteSnapshot remote_status_snapshot(RemoteState& state) {
  // The settings are read and released before the slot lock is taken, so this read never holds
  // both locks.
  const StreamSettings stored = stored_settings(state);
  std::lock_guard slot(state.slot_mutex);
  if (state.session) return remote_snapshot(*state.session);
  return idle_snapshot(stored);
}

bool remote_session_settled(RemoteState& state) {
  std::lock_guard slot(state.slot_mutex);
  return !state.session || !still_cleaning(*state.session);
}

nlohmann::json remote_summary(RemoteState& state) {
  return remote_summary_json(remote_status_snapshot(state));
}

void run_remote_session(const std::shared_ptr<RemoteSession>& session) {
  // The record starts as "error" and becomes "ok" only when the side returns success.
  core::DiagnosticEvent record("remote.session", "error");
  const auto& services = *session->services;
  const auto& side =
      session->role == "client" ? services.run_client_side : services.run_technician_side;
  Result<void> ended = side ? side(session) : Result<void>{};
  if (ended) {
    record.set_outcome("ok");
  } else {
    record.set_reason("transport_interrupted");
    // This only finishes a session that is still active, so a stop that already ended it keeps its
    // "stopped" status.
    fail_remote_session(*session, ended.error().sentence());
  }
  record.set_count(session->frames.load());
  {
    std::lock_guard lock(session->firewall_rule_mutex);
    // The rule is taken out of the record under its lock, so only this cleanup can act on it.
    std::optional<RemoteFirewallRule> rule = std::move(session->firewall_rule);
    session->firewall_rule.reset();
    if (rule) {
      if (!remove_remote_firewall_rule(*rule, services.run_script)) {
        record.set_outcome("error");
        record.set_reason("firewall_cleanup_pending");
        std::lock_guard message(session->message_mutex);
        session->message = std::string(rule_cleanup_pending_sentence);
      }
      // This runs whether or not the removal succeeded.
      drop_remote_firewall_rule(*rule, services.run_script);
    }
  }
  // The record is written before the session counts as settled: whoever waits for the
  // settlement (a stop, the program's exit) may tear the journal down right after.
  record.finish();
  session->finished.store(true);
}

}  // namespace kivo::remote
