// Keeps the calling thread in the capture's DPI mode (physical pixels on every monitor) for the
// lifetime of the object, on every path; capture and input both need it.
#pragma once

#include <string_view>

#include "platform/platform.h"
#include "platform/screen_capture.h"

namespace kivo::remote {

class CaptureDpi {
 public:
  CaptureDpi() : capture_(platform::current().screen_capture) {
    entered_ = capture_ != nullptr && capture_->enter_capture_dpi();
  }
  ~CaptureDpi() {
    if (entered_) {
      capture_->leave_capture_dpi();
    }
  }
  CaptureDpi(const CaptureDpi&) = delete;
  CaptureDpi& operator=(const CaptureDpi&) = delete;
  // False when the system refused the mode.
  bool entered() const { return entered_; }

 private:
  platform::ScreenCapture* capture_;
  bool entered_ = false;
};

inline constexpr std::string_view capture_dpi_refused = "O Windows não confirmou o contexto de DPI da captura.";

}  // namespace kivo::remote
