/*
 * Turns the technician's commands into requests on the session's control queue, and applies
 * settings and privacy directly when the session is in the client role. Every id comes from
 * next_request_id and is taken under control_sender_mutex, with the offer made under the same
 * lock, so requests enter the queue in id order. Configure, privacy and barrier requests each mark
 * their id as pending; the reply handlers and clear_pending remove it only while it still names
 * that request. Only sync_control_barrier waits: it polls the acknowledged id until its deadline.
 */
#include "remote/control_requests.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "remote/control_frame.h"
#include "remote/control_queue.h"
#include "remote/control_receiver_privacy.h"
#include "remote/input_validation.h"
#include "remote/remote_lifecycle.h"
#include "remote/remote_session.h"
#include "remote/session_clock.h"
#include "remote/transport_error.h"

namespace kivo::remote {
namespace {

constexpr std::string_view control_not_ready_sentence = "O controle remoto ainda não está pronto.";
constexpr std::string_view control_unavailable_sentence = "O canal de controle está indisponível.";
constexpr std::string_view configure_not_sent_sentence =
    "A configuração não pôde ser enviada. Tente novamente.";
constexpr std::string_view attendance_ended_sentence = "O atendimento remoto está encerrado.";
constexpr std::string_view privacy_not_ready_sentence =
    "O canal de controle ainda não está pronto para alterar a privacidade.";
constexpr std::string_view barrier_not_ready_sentence = "O canal de controle ainda não está pronto.";
constexpr std::string_view barrier_busy_sentence = "Aguarde a sincronização atual.";
constexpr std::string_view barrier_not_sent_sentence =
    "Não foi possível sincronizar o controle. Tente novamente.";

// Clears a pending id only while it still names this request, so that a late clear never
// erases a newer one.
void clear_pending(std::atomic<std::uint64_t>& pending, std::uint64_t id) {
  std::uint64_t expected = id;
  pending.compare_exchange_strong(expected, 0);
}

std::uint64_t take_request_id(RemoteSession& session) {
  // Returns the value before the increment, so each caller gets its own id and the counter stays
  // one past the last id taken.
  return session.next_request_id.fetch_add(1);
}

bool barrier_wait_ended(const RemoteSession& session) {
  return !session.active.load() || session.transfer.cancel_requested.load();
}

// The session of the slot, if it is still running.
std::shared_ptr<RemoteSession> active_session(RemoteState& state) {
  // Callers hold slot_mutex, so the slot cannot change between this check and their use of the
  // session.
  if (!state.session || !state.session->active.load()) return nullptr;
  return state.session;
}

}  // namespace

Result<void> send_remote_input(RemoteState& state, const InputEvent& event) {
  // Validation needs no lock, so a malformed event is refused before slot_mutex is taken.
  if (auto valid = validate_input_event(event); !valid) return valid;
  std::lock_guard slot(state.slot_mutex);
  if (!state.session) return error_from_static(control_ended_sentence);
  RemoteSession& session = *state.session;
  if (session.role != "technician" || !remote_snapshot(session).control_enabled) {
    return error_from_static(control_not_ready_sentence);
  }
  {
    std::lock_guard sender(session.control_sender_mutex);
    if (!session.control_sender) return error_from_static(control_unavailable_sentence);
    // Input carries id 0, which lies outside the rising sequence used by barriers, configurations
    // and privacy requests.
    const OfferOutcome offered = session.control_sender->offer({0, ControlInput{event}});
    if (offered == OfferOutcome::accepted) return {};
    // A dropped move only loses a position that the next move replaces.
    if (offered == OfferOutcome::full && std::holds_alternative<InputMove>(event)) return {};
  }
  // This is reached for a move the queue rejects for any reason other than being full, and for any
  // other event that is not accepted. The call comes after the sender lock has been released.
  fail_remote_session(session, std::string(control_lost_sentence));
  return error_from_static(keys_released_sentence);
}

Result<RemoteSnapshot> configure_remote_stream(RemoteState& state,
                                               const StreamSettings& settings) {
  if (auto checked = check_stream_profile(settings); !checked) {
    return std::unexpected(checked.error());
  }
  {
    // Stored before the session is checked, so the settings persist even when no session is
    // running.
    std::lock_guard stored(state.settings_mutex);
    state.settings = settings;
  }
  std::unique_lock slot(state.slot_mutex);
  const auto session = active_session(state);
  if (!session) {
    slot.unlock();
    return remote_status_snapshot(state);
  }
  if (session->role == "client") {
    // In the client role nothing is sent: both requested and effective settings are derived here
    // and replace the quality state at once.
    auto derived = derive_effective_settings(settings);
    if (!derived) return std::unexpected(derived.error());
    std::lock_guard quality(session->quality_mutex);
    session->quality_state = *derived;
  } else {
    std::lock_guard sender(session->control_sender_mutex);
    std::uint64_t id = 0;
    {
      // The new id and the new requested settings change together, so that a "configured"
      // reply to an earlier id never meets one without the other.
      std::lock_guard quality(session->quality_mutex);
      session->quality_state.requested = settings;
      // Without a sender only the requested settings change; install_sender later queues them as
      // its first configure request.
      if (session->control_sender) {
        id = take_request_id(*session);
        session->pending_configure_id.store(id);
      }
    }
    // On a failed offer the pending id is cleared, but the requested settings keep the new value.
    if (id != 0 && session->control_sender->offer({id, ControlConfigure{settings}}) !=
                       OfferOutcome::accepted) {
      clear_pending(session->pending_configure_id, id);
      return error_from_static(configure_not_sent_sentence);
    }
  }
  return remote_snapshot(*session);
}

Result<RemoteSnapshot> set_remote_privacy(RemoteState& state, bool enabled) {
  std::lock_guard slot(state.slot_mutex);
  const auto session = active_session(state);
  if (!session) return error_from_static(attendance_ended_sentence);
  if (session->role == "client") {
    // The outcome shows as the snapshot's privacy error, not as this command's failure.
    (void)apply_local_privacy(*session, enabled);
    return remote_snapshot(*session);
  }
  {
    std::lock_guard sender(session->control_sender_mutex);
    // The id is taken and the wait is marked before the offer, so the snapshot already shows the
    // request as pending and with no stale error.
    const std::uint64_t id = take_request_id(*session);
    session->pending_privacy_id.store(id);
    session->privacy_pending.store(true);
    {
      std::lock_guard privacy(session->privacy_error_mutex);
      session->privacy_error.reset();
    }
    const bool offered =
        session->control_sender &&
        session->control_sender->offer({id, ControlPrivacy{enabled}}) == OfferOutcome::accepted;
    if (!offered) {
      session->privacy_pending.store(false);
      return error_from_static(privacy_not_ready_sentence);
    }
  }
  return remote_snapshot(*session);
}

Result<void> sync_control_barrier(RemoteSession& session) {
  // Checked before an id is taken, so a cancelled transfer or an ended session sends nothing.
  if (barrier_wait_ended(session)) return error_from_static(transfer::transfer_cancelled_sentence);
  std::uint64_t id = 0;
  {
    std::lock_guard sender(session.control_sender_mutex);
    if (!session.control_sender) return error_from_static(barrier_not_ready_sentence);
    // A busy attempt still uses up an id; the receiver only requires ids to rise, so the gap is
    // allowed.
    id = take_request_id(session);
    std::uint64_t none = 0;
    if (!session.pending_barrier_id.compare_exchange_strong(none, id)) {
      return error_from_static(barrier_busy_sentence);
    }
    if (session.control_sender->offer({id, ControlBarrier{}}) != OfferOutcome::accepted) {
      clear_pending(session.pending_barrier_id, id);
      return error_from_static(barrier_not_sent_sentence);
    }
  }
  // Clears the pending barrier on every return from the wait, including success. Because
  // clear_pending compares first, it leaves alone an id that the reply handler has already
  // cleared.
  struct ClearOnExit {
    std::atomic<std::uint64_t>& pending;
    std::uint64_t id;
    ~ClearOnExit() { clear_pending(pending, id); }
  } clear{session.pending_barrier_id, id};

  base::Clock& clock = remote_clock();
  // With a 10 s wait and 10 ms polls, the loop checks about 1000 times before it times out.
  const base::MonoTime deadline = clock.now() + barrier_wait;
  while (true) {
    if (barrier_wait_ended(session)) return error_from_static(transfer::transfer_cancelled_sentence);
    // The reply handler stores this id once the customer's matching barrier reply arrives.
    if (session.acked_barrier_id.load() == id) return {};
    if (clock.now() >= deadline) {
      return record_stage_error_text(control_send_stage, "remote_timeout",
                                     barrier_timeout_sentence);
    }
    clock.sleep_for(barrier_poll);
  }
}

}  // namespace kivo::remote
