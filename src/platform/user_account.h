// The account the program acts for, as the system names it: the security identifier (SID) of
// the process's user in its text form "S-1-..."; the user and domain of the desktop session the
// program runs in; and the SID of an account named "domain\user" (or "user").
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace kivo::platform {

enum class UserSidFault {
  unreadable,    // the process's identity could not be read
  not_writable,  // it was read but could not be written as text
};

class UserAccount {
 public:
  virtual ~UserAccount() = default;

  virtual std::expected<std::string, UserSidFault> user_sid() const = 0;

  enum class SessionPart { user, domain };
  // The user name or the domain name of the desktop session (may be empty).
  virtual std::expected<std::string, UserSidFault> desktop_session_user(SessionPart) const {
    return std::unexpected(UserSidFault::unreadable);
  }
  // The SID text of the account of that name on this computer.
  virtual std::expected<std::string, UserSidFault> account_sid(std::string_view) const {
    return std::unexpected(UserSidFault::unreadable);
  }
};

}  // namespace kivo::platform
