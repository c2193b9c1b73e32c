// The remote-desktop application state: the current remote session, if any, and the stream
// settings the technician configured last, which every new session starts from. Registered once
// at start-up; the commands receive it under the name "desktop".
#pragma once

#include <memory>
#include <mutex>

#include "remote/remote_services.h"
#include "remote/stream_settings.h"

namespace kivo::remote {

// One remote session, shared by every thread that works for it (remote_session.h).
struct RemoteSession;

struct RemoteState {
  RemoteState();
  explicit RemoteState(RemoteServices services);

  // The slot lock: taken before any lock inside a RemoteSession.
  std::mutex slot_mutex;
  // Stays after the session ended, until the next successful start replaces it.
  std::shared_ptr<RemoteSession> session;

  std::mutex settings_mutex;
  StreamSettings settings;

  // Given to every session this state starts.
  std::shared_ptr<const RemoteServices> services;
};

}  // namespace kivo::remote
