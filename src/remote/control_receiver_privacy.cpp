/*
 * Switches the customer's privacy cover and records what happened in the session.
 * apply_local_privacy takes the action lock, calls the cover only while the session is active, and
 * passes the result and the cover's shown state to apply_privacy_reply. That function turns an
 * unsendable error or a contradicted success into a fixed sentence, stores the shown state, clears
 * the pending flag and sets or clears the stored error under its own mutex.
 */
#include "remote/control_receiver_privacy.h"

#include <mutex>

#include "base/text.h"
#include "remote/privacy_cover.h"
#include "remote/remote_session.h"
#include "remote/transport_error.h"

namespace kivo::remote {

bool privacy_error_sendable(std::string_view text) {
  if (text.size() > max_privacy_error_bytes) return false;
  const auto characters = base::decode_utf8(text);
  if (!characters) return false;
  for (const char32_t c : *characters) {
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return false;
  }
  return true;
}

std::optional<std::string> apply_local_privacy(RemoteSession& session, bool enabled) {
  std::lock_guard action(session.action_lock);
  Result<void> outcome;
  bool shown = false;
  if (session.is_active()) {
    outcome = set_privacy_cover(enabled);
    // Finishing takes the action lock too, but a cover asked for while the session was ending
    // must not outlive it.
    if (!session.is_active()) hide_privacy_cover();
    // Read after any hiding above, so a cover taken down because the session ended is reported as
    // off; if on was requested, the check below then reports the change as unconfirmed.
    shown = cover_active();
  } else {
    outcome = error_from_static(privacy_session_ended_sentence);
  }
  const auto recorded = apply_privacy_reply(session, enabled, std::move(outcome), shown);
  if (recorded) return std::nullopt;
  return recorded.error().sentence();
}

Result<void> apply_privacy_reply(RemoteSession& session, bool requested, Result<void> outcome,
                                 bool enabled) {
  // This swap applies only to an error; the state comparison below only looks at a success, so an
  // error is never replaced by the change sentence.
  if (!outcome && !privacy_error_sendable(outcome.error().sentence())) {
    outcome = error_from_static(privacy_unconfirmed_sentence);
  }
  if (outcome && enabled != requested) {
    outcome = error_from_static(privacy_change_unconfirmed_sentence);
  }
  if (!outcome) record_stage_error("remote.privacy", "remote_privacy_failed");
  // The shown state is stored even on failure, so the session records what is on screen and not
  // what was asked.
  session.privacy_enabled.store(enabled);
  session.privacy_pending.store(false);
  {
    std::lock_guard lock(session.privacy_error_mutex);
    if (outcome) {
      session.privacy_error.reset();
    } else {
      session.privacy_error = std::string(outcome.error().sentence());
    }
  }
  return outcome;
}

}  // namespace kivo::remote
