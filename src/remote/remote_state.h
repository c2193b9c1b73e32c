// The remote-desktop application state: the current remote session, if any, and the stream
// settings the technician configured last, which every new session starts from. Registered once
// at start-up; the commands receive it under the name "desktop".
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

namespace kivo::remote {

// "manual" keeps the chosen settings; "auto" lets the customer's side adapt them.
enum class StreamMode : std::uint8_t { manual, automatic };

struct StreamSettings {
  StreamMode mode = StreamMode::automatic;
  std::uint32_t width = 1920;
  std::uint32_t height = 1080;
  std::uint32_t fps = 30;
  std::uint32_t bitrate_kbps = 6000;
  std::uint8_t quality = 75;

  bool operator==(const StreamSettings&) const = default;
};

// One remote session, shared by every thread that works for it.
struct RemoteSession;

struct RemoteState {
  // The slot lock: taken before any lock inside a RemoteSession.
  std::mutex slot_mutex;
  // Stays after the session ended, until the next successful start replaces it.
  std::shared_ptr<RemoteSession> session;

  std::mutex settings_mutex;
  StreamSettings settings;
};

}  // namespace kivo::remote
