// The default browser on Linux: the handler GIO knows for the address's scheme.
#pragma once

#include "platform/browser.h"

namespace kivo::platform {

class GioBrowser final : public Browser {
 public:
  bool open_url(std::string_view url) override;
};

}  // namespace kivo::platform
