// The two rules the customer's control receiver keeps over the frames it reads: at most 500
// frames (keepalives included) in a one-second window, and one rising sequence of ids shared by
// barriers, configurations and privacy requests.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/clock.h"

namespace kivo::remote {

inline constexpr std::uint32_t max_control_frames_per_window = 500;
inline constexpr std::string_view control_rate_exceeded_sentence =
    "A frequência de comandos remotos excedeu o limite.";

// The window restarts with the first frame read a whole second or more after it began.
class ControlRateWindow {
 public:
  explicit ControlRateWindow(base::MonoTime start) : start_(start) {}

  // Counts one frame read at now; false once the window holds more than 500.
  bool admit(base::MonoTime now);

 private:
  base::MonoTime start_;
  std::uint32_t count_ = 0;
};

// An id a barrier, configuration or privacy request may carry after last: non-zero and greater.
constexpr bool request_id_in_order(std::uint64_t last, std::uint64_t id) {
  return id != 0 && id > last;
}

}  // namespace kivo::remote
