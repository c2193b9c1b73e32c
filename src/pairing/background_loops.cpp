/*
 * Runs the three periodic ticks through run_every, which sleeps on pairing_clock before each tick
 * and swallows anything a tick throws. start_background_loops gives each loop thread its own
 * shared_ptr to the SessionLifecycle, so the lifecycle lives as long as the longest-running loop.
 * Other threads signal through atomic flags (tray_command, revocation_ended_session,
 * privacy_cover_ended_locally). The watcher reads and clears each flag with one exchange, so a
 * signal set once is acted on once. BackgroundLoops::stop asks every thread to stop before it
 * joins any of them.
 */
#include "pairing/background_loops.h"

#include <utility>

#include "account/account_operations.h"
#include "account/auth_state.h"
#include "pairing/pairing_session.h"
#include "pairing/pairing_state.h"
#include "pairing/session_end.h"
#include "pairing/session_refresh.h"
#include "pairing/session_vpn.h"
#include "platform/host.h"
#include "remote/privacy_cover_signal.h"
#include "saved/saved_state.h"
#include "saved/tray_signals.h"

namespace kivo::pairing {
namespace {

constexpr std::string_view main_window_label = "main";

// The unconditional end condition used by stop_and_end and wait_and_end. The host loop instead
// passes the narrower SameSession and RemoteFinished conditions.
const EndCondition always{EndCondition::Always{}};

// Both role checks dereference life.pairing, so every SessionLifecycle given to these ticks must
// carry a pairing state.
bool is_technician(const SessionLifecycle& life) { return life.pairing->role == "technician"; }
bool is_client(const SessionLifecycle& life) { return life.pairing->role == "client"; }

// Unlike wait_and_end, this does not wait for remote desktop to stop. Both results are dropped, so
// the end is attempted even when the stop failed.
void stop_and_end(const SessionLifecycle& life) {
  (void)stop_remote_session(life.remote);
  (void)end_pairing_session(*life.pairing, always);
}

// The tray's "end the attendance": remote desktop stopped and waited for, then the end; the
// end's result.
Result<void> wait_and_end(const SessionLifecycle& life) {
  (void)stop_remote_and_wait(life.remote);
  return end_pairing_session(*life.pairing, always);
}

void show_main_window(const SessionLifecycle& life, platform::App& app) {
  // resident_hidden is cleared before the lookup, so it records the window as shown even when no
  // window labelled "main" exists.
  if (life.resident_hidden) life.resident_hidden->store(false);
  const auto main = app.window(main_window_label);
  if (!main) return;
  (void)main->unminimize();
  (void)main->show();
  (void)main->set_focus();
}

// The tray's request, taken once. True when the loop is to end.
bool take_tray_request(const SessionLifecycle& life, platform::App& app) {
  // Exchanging with tray_none reads and clears the request in one step. A request is therefore
  // carried out once, and one set during this tick waits for the next.
  switch (saved::tray_command.exchange(saved::tray_none)) {
    case saved::tray_show_main_window:
      show_main_window(life, app);
      return false;
    case saved::tray_end_session:
      (void)wait_and_end(life);
      return false;
    case saved::tray_end_session_and_exit: {
      // Leftovers of the attendance keep the application (and its icon) running.
      const bool ended = wait_and_end(life).has_value();
      // A failed end still quits when pairing_is_clean finds nothing left behind.
      if (!ended && !pairing_is_clean(*life.pairing)) return false;
      // The tray is closed before app.exit. close_resident_tray may be empty, hence the check.
      if (life.close_resident_tray) life.close_resident_tray();
      app.exit(0);
      return true;
    }
    default:
      return false;
  }
}

// Sleeps, then runs the tick, until stop asks to end or the tick answers false. A tick's failures
// are dropped, an exception included: the loop goes on with its next tick.
void run_every(base::Duration period, std::stop_token stop, const std::function<bool()>& tick) {
  // The clock is fetched once per loop. sleep_unless_stopped answering false is the only exit
  // besides a tick answering false.
  base::Clock& clock = pairing_clock();
  while (clock.sleep_unless_stopped(period, stop)) {
    try {
      if (!tick()) return;
    } catch (...) {
    }
  }
}

}  // namespace

void technician_watchdog_tick(const SessionLifecycle& life) {
  // The non-technician edition and a missing auth state both leave the tick with nothing to do.
  if (!is_technician(life) || !life.auth) return;
  if (!account::require_technician_session(*life.auth)) {
    const auto snapshot = pairing_snapshot(*life.pairing);
    // When the sign-in gate fails, a missing, closed or rejected session means there is nothing to
    // end, so the account service is not asked at all.
    if (!snapshot || snapshot->status == "closed" || snapshot->status == "rejected") return;
  }
  const account::AuthStatus status = account::auth_status_refresh(*life.auth);
  if (status.status != account::AuthWord::active) stop_and_end(life);
}

WatcherNext session_watcher_tick(const SessionLifecycle& life, platform::App& app) {
  // Exchanging the flag to false makes each revocation close the finished remote session once.
  if (life.saved && life.saved->revocation_ended_session.exchange(false)) {
    close_finished_remote_session(*life.pairing, life.remote);
  }
  // Only the client edition takes tray requests; in the technician edition tray_command is left
  // untouched. An exit request skips the rest of this tick.
  if (is_client(life) && take_tray_request(life, app)) return WatcherNext::exit_requested;
  if (remote::privacy_cover_ended_locally.exchange(false)) stop_and_end(life);
  // A running remote session whose authorization is no longer fresh is stopped by its id. The
  // pairing session itself is left open.
  if (const auto active = active_remote_session_id(life.remote)) {
    if (!remote_authorization_fresh(*life.pairing, *active)) {
      (void)stop_remote_session(life.remote, *active);
    }
  }
  return WatcherNext::keep_watching;
}

void client_host_loop_tick(const SessionLifecycle& life, ClientHostMemory& memory) {
  PairingState& state = *life.pairing;
  if (is_client(life)) {
    const auto host = remote_status_snapshot(life.remote);
    // The host's session id is passed as a SameSession condition, so a stale stopped or error
    // report cannot end a newer pairing session.
    if ((host.state == "stopped" || host.state == "error") && host.session_id) {
      (void)end_pairing_session(state, EndCondition{EndCondition::SameSession{*host.session_id}});
    }
  }
  if (const auto view = pairing_snapshot(state);
      view && view->mode == "remote" && view->status == "approved") {
    (void)fetch_session_status(state);
  }
  (void)end_pairing_session(state, EndCondition{EndCondition::RemoteFinished{}});
  if (!is_client(life)) return;

  const auto view = pairing_snapshot(state);
  if (!view || view->mode != "remote" || view->status != "approved") return;
  // The tunnel is only activated when it is neither connected nor connecting, so a tunnel that is
  // coming up is not restarted every 4 s.
  if (!view->network_ready && view->vpn_status != "connected" && view->vpn_status != "connecting") {
    (void)activate_session_vpn(state);
  }
  if (!view->network_ready) return;
  // A host already running for this session is recorded, so it is not started a second time.
  if (const auto host = remote_status_snapshot(life.remote); host.session_id == view->session_id) {
    memory.session_id = host.session_id;
  }
  // Example: memory holds s1 and the view shows s1, so nothing happens. If the view moves to s2,
  // the loop goes on to start a host for s2.
  if (memory.session_id == view->session_id) return;
  // A program without remote desktop starts no host.
  if (!life.remote.start_remote_session) return;
  auto params = check_remote_prerequisites(state);
  if (!params) return;
  // memory changes only on a successful start, so a failed start is tried again on the next tick,
  // 4 s later.
  if (life.remote.start_remote_session(std::move(*params))) memory.session_id = view->session_id;
}

void technician_watchdog(const SessionLifecycle& life, std::stop_token stop) {
  run_every(technician_watchdog_period, std::move(stop), [&] {
    technician_watchdog_tick(life);
    return true;
  });
}

void session_watcher(const SessionLifecycle& life, platform::App& app, std::stop_token stop) {
  run_every(session_watcher_period, std::move(stop), [&] {
    return session_watcher_tick(life, app) == WatcherNext::keep_watching;
  });
}

void client_host_loop(const SessionLifecycle& life, std::stop_token stop) {
  ClientHostMemory memory;
  run_every(client_host_period, std::move(stop), [&] {
    client_host_loop_tick(life, memory);
    return true;
  });
}

void BackgroundLoops::stop() {
  // Every stop request goes out before the first join. The wait then lasts about as long as the
  // slowest running tick, not the sum of all of them.
  for (auto& loop : loops_) loop.request_stop();
  for (auto& loop : loops_) loop.stop_and_join();
}

std::unique_ptr<BackgroundLoops> start_background_loops(std::shared_ptr<const SessionLifecycle> life,
                                                        platform::App& app) {
  std::vector<base::BackgroundLoop> loops;
  loops.reserve(4);
  if (life->saved_poll_loop) {
    // Each lambda captures its own copy of the shared_ptr. app is captured by reference, which is
    // why the caller must keep it valid.
    loops.emplace_back([life](std::stop_token stop) { life->saved_poll_loop(std::move(stop)); });
  }
  loops.emplace_back([life](std::stop_token stop) { client_host_loop(*life, std::move(stop)); });
  loops.emplace_back([life](std::stop_token stop) { technician_watchdog(*life, std::move(stop)); });
  loops.emplace_back(
      [life, &app](std::stop_token stop) { session_watcher(*life, app, std::move(stop)); });
  return std::make_unique<BackgroundLoops>(std::move(loops));
}

}  // namespace kivo::pairing
