// Opening an address of the product's web site in the user's default browser.
#pragma once

#include <string_view>

namespace kivo::platform {

class Browser {
 public:
  virtual ~Browser() = default;
  // True when the system accepted to open the address.
  virtual bool open_url(std::string_view url) = 0;
};

}  // namespace kivo::platform
