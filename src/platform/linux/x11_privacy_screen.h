// The privacy cover's display on X11: override-redirect windows with an empty input shape (clicks
// go through, they never take the focus), Ctrl+Shift+F11 grabbed on the root window with its
// Caps Lock and Num Lock variants, root-size changes as display changes, pixels read back from
// the root as capture reads them. X11 cannot keep a window out of capture: the affinity is
// refused and never reads back as excluded, so the cover's own proof fails and no cover is shown.
#pragma once

#include "platform/privacy_screen.h"

namespace kivo::platform {

class X11PrivacyScreen final : public PrivacyScreen {
 public:
  std::unique_ptr<CoverDisplay> open() override;
};

}  // namespace kivo::platform
