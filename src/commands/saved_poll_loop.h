// The saved-access loop: every 4 s one pass that keeps saved access alive without any page.
// Technician: repeats the revocations waiting for the service and picks up the grant of the
// running ready remote session. Client: confirms the start-at-logon task once per run, polls
// every grant (revoked ones are forgotten, pending revocations are sent again), claims the
// connection a technician announced, and removes the task when no grant is left active.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>

#include "base/result.h"
#include "pairing/remote_desktop.h"

namespace kivo::pairing {
struct PairingState;
}

namespace kivo::saved {

struct SavedMachinesState;

inline constexpr std::chrono::seconds saved_poll_period{4};
// Entries per group of service calls.
inline constexpr std::size_t saved_batch_size = 4;
// How often an owed removal of the start-at-logon task is tried again.
inline constexpr std::chrono::seconds owed_removal_period{60};

struct PassOutcome {
  bool claimed = false;
  // The saved grant of the running session was revoked, by this pass or an earlier one.
  bool grant_in_use_revoked = false;
};

// One pass. It only tries the operation lock: when a saved-machine operation holds it, the pass
// does nothing and succeeds.
Result<PassOutcome> saved_poll_tick(SavedMachinesState& saved, pairing::PairingState& pairing);

// What the loop works with besides the two states.
struct PollLoopDeps {
  std::shared_ptr<SavedMachinesState> saved;
  std::shared_ptr<pairing::PairingState> pairing;
  // The technician's sign-in gate; passes are run only while it passes.
  std::function<Result<void>()> require_technician_session;
  pairing::RemoteDesktop remote;
  // The flag that keeps the client's main window hidden; may be null.
  std::shared_ptr<std::atomic<bool>> resident_hidden;
  // Brings the window "main" out of the minimized state and shows it; failures ignored.
  std::function<void()> show_main_window;
};

// What the loop keeps between its turns.
struct PollLoopMemory {
  bool last_pass_failed = false;
};

// One turn after the wait: the gate, the pass, the journal record of a change between failing
// and working passes ("saved.poll"), then the end of a session whose grant was revoked and, after
// a claim, the main window and the tunnel.
void saved_poll_turn(const PollLoopDeps& deps, PollLoopMemory& memory);

// Waits 4 s on the platform clock before each turn, until stop asks it to end.
void saved_poll_loop(const PollLoopDeps& deps, std::stop_token stop);

}  // namespace kivo::saved
