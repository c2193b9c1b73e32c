// The background loops that keep the account and the pairing session current without the pages:
//   - technician_watchdog, every 60 s (technician edition): validates the sign-in and ends the
//     attendance of a technician who is no longer signed in;
//   - session_watcher, every 500 ms: carries out what other threads only signal (the tray's
//     requests in the client edition, the privacy cover's local end, the revocation of the saved
//     grant in use) and stops a remote session whose authorization lapsed;
//   - client_host_loop, every 4 s: keeps an approved remote session fresh, ends finished remote
//     sessions and, in the client edition, brings up the tunnel and the remote host.
// Each loop first sleeps on the platform clock and then runs one tick; a tick drops every failure
// of what it calls (those operations write their own journal records), and a loop outlives a tick
// that ends by an exception. The ticks are separate functions so that one tick can be run alone.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/tasks.h"
#include "pairing/session_lifecycle.h"

namespace kivo::platform {
class App;
}

namespace kivo::pairing {

inline constexpr std::chrono::seconds technician_watchdog_period{60};
inline constexpr std::chrono::milliseconds session_watcher_period{500};
inline constexpr std::chrono::seconds client_host_period{4};

// One watchdog tick: in the technician edition, when the sign-in gate fails and there is a
// session that is neither closed nor rejected, or whenever the gate passes, the sign-in is
// validated with the account service; any status but "active" stops remote desktop and ends the
// pairing session.
void technician_watchdog_tick(const SessionLifecycle& life);

enum class WatcherNext { keep_watching, exit_requested };

// One watcher tick; exit_requested after a tray request to end and quit whose end succeeded or
// left the computer clean (the tray was closed and the application asked to exit with 0).
WatcherNext session_watcher_tick(const SessionLifecycle& life, platform::App& app);

// What the host loop keeps between ticks: the session id for which it last found or started the
// remote host.
struct ClientHostMemory {
  std::optional<std::string> session_id;
};

void client_host_loop_tick(const SessionLifecycle& life, ClientHostMemory& memory);

// The loops: sleep, then a tick, until stop asks them to end (session_watcher also ends after an
// exit request).
void technician_watchdog(const SessionLifecycle& life, std::stop_token stop);
void session_watcher(const SessionLifecycle& life, platform::App& app, std::stop_token stop);
void client_host_loop(const SessionLifecycle& life, std::stop_token stop);

// The running loops, each on a thread of its own. Destroying it asks every loop to stop and
// waits for them (a tick that is running finishes first). Destroy it after the host's event loop
// has ended, never on the user-interface thread while the host still runs: a tick may be waiting
// for that thread.
class BackgroundLoops {
 public:
  explicit BackgroundLoops(std::vector<base::BackgroundLoop> loops) : loops_(std::move(loops)) {}
  BackgroundLoops(const BackgroundLoops&) = delete;
  BackgroundLoops& operator=(const BackgroundLoops&) = delete;
  ~BackgroundLoops() { stop(); }

  // Asks every loop to stop, then waits for each. Idempotent.
  void stop();
  std::size_t size() const { return loops_.size(); }

 private:
  std::vector<base::BackgroundLoop> loops_;
};

// The setup hook's entry point: starts, in this order, the saved machines' poll (when given),
// client_host_loop, technician_watchdog and session_watcher, all in both editions (each tick
// decides by edition what it does). app must stay valid while the loops run.
std::unique_ptr<BackgroundLoops> start_background_loops(std::shared_ptr<const SessionLifecycle> life,
                                                        platform::App& app);

}  // namespace kivo::pairing
