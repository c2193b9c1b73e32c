/*
 * Counts frames in fixed one-second windows; the first frame of a new window restarts the count at
 * one.
 */
#include "remote/control_receiver_rules.h"

#include <chrono>

namespace kivo::remote {

bool ControlRateWindow::admit(base::MonoTime now) {
  if (now - start_ >= std::chrono::seconds(1)) {
    start_ = now;
    count_ = 1;
    return true;
  }
  ++count_;
  return count_ <= max_control_frames_per_window;
}

}  // namespace kivo::remote
