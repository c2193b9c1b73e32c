// The account the program acts for, as the system names it: the security identifier (SID) of
// the process's user in its text form "S-1-...".
#pragma once

#include <expected>
#include <string>

namespace kivo::platform {

enum class UserSidFault {
  unreadable,    // the process's identity could not be read
  not_writable,  // it was read but could not be written as text
};

class UserAccount {
 public:
  virtual ~UserAccount() = default;

  virtual std::expected<std::string, UserSidFault> user_sid() const = 0;
};

}  // namespace kivo::platform
