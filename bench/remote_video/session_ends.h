// The two ends of a remote session on the loopback of the benchmark's own network namespace, each
// through the product's own start, with the firewall steps answered by a stand-in that succeeds:
// the customer on 10.78.5.1, the technician on 10.78.5.2.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "remote/remote_session.h"
#include "remote/remote_state.h"
#include "remote/stream_settings.h"

namespace kivo::bench {

class SessionEnd {
 public:
  // "client" or "technician", starting with the given stream settings; throws when the start is
  // refused.
  SessionEnd(const std::string& role, const remote::StreamSettings& settings);
  ~SessionEnd();
  SessionEnd(const SessionEnd&) = delete;
  SessionEnd& operator=(const SessionEnd&) = delete;

  remote::RemoteState& state() { return *state_; }
  std::shared_ptr<remote::RemoteSession> session();
  // Waits until frames flow and (technician) control is enabled; false when time ran out.
  bool wait_streaming(std::chrono::seconds limit);

 private:
  std::unique_ptr<remote::RemoteState> state_;
};

// Resident memory of a process in bytes (/proc/<pid>/status), 0 when unknown.
std::uint64_t resident_bytes(pid_t pid);

// Gives this process a network namespace of its own with its loopback up and carrying the two
// tunnel addresses, so that the session's fixed ports meet nothing else on the machine; false
// when the system refuses (not root).
bool enter_own_network();

}  // namespace kivo::bench
