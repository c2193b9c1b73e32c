// Shared pieces of the remote-desktop tests: valid start parameters, and services whose sides
// a test holds and releases.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/manual_clock.h"
#include "remote/remote_services.h"
#include "remote/remote_start_params.h"

namespace kivo::remote::testing {

inline constexpr std::string_view session_a = "0123456789abcdef0123456789abcdef";
inline constexpr std::string_view session_b = "fedcba9876543210fedcba9876543210";

// Interface "KivoTest", local 10.78.5.1 and peer 10.78.5.2 (swapped for the technician when
// swap is set), a credential of bytes 1..32.
RemoteStartParams start_params(std::string_view role, std::string_view session_id = session_a,
                               bool swap = false);

// A side that waits for the session's end, then for the gate to open, then returns result.
class HeldSide {
 public:
  void open_gate();
  void close_gate();
  void set_result(Result<void> result);
  Result<void> run(const std::shared_ptr<RemoteSession>& session);

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool gate_open_ = true;
  Result<void> result_;
};

// Waits in real time, generously for a loaded machine, until condition holds; its last answer.
template <class F>
bool eventually(F condition) {
  for (int i = 0; i < 3000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

// Lets period pass on the manual clock once the video sender sleeps on the display, that is, once
// the display's count of waits has gone up: by then the sender has done all that the time so far
// asked of it, and noted when it sent its last frame. False when it never slept there.
template <class Waits>
bool let_time_pass(base::ManualClock& clock, Waits waits, base::Duration period) {
  const int before = waits();
  if (!eventually([&] { return waits() > before; })) return false;
  clock.advance(period);
  return true;
}

// How long a test lets a socket read wait for a frame: the first frame of a full-size desktop
// is captured, scaled and encoded by a sanitized build, which on a machine loaded several times
// over has taken seconds.
inline constexpr std::chrono::seconds patient_read{60};

// The services with read limits a loaded machine cannot outlast, for a session whose subject is
// not a time limit: a channel's 5 s read time-out also runs while the first frame is still being
// captured and encoded, and the customer's replies begin only after it.
RemoteServices with_patient_reads(RemoteServices services);

// Starts threads as the program does and counts the bodies still running, so that a test can
// let every session thread finish its journal records before the platform it writes through
// goes away.
Result<std::thread> start_counted_thread(std::function<void()> body);
// Waits (in real time, generously) until every body start_counted_thread started has returned.
bool settle_counted_threads();

// Services whose two sides are held by side, which must outlive them; no firewall work. Their
// threads are counted.
RemoteServices held_services(const std::shared_ptr<HeldSide>& side);

}  // namespace kivo::remote::testing
