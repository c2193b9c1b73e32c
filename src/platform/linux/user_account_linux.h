// The program's user on Linux: the desktop user who started it. When the program runs as root
// after pkexec or sudo, that is the user named by SUDO_UID (else PKEXEC_UID): sudo passes on
// variables of its caller, so a PKEXEC_UID beside SUDO_UID is the caller's word, while pkexec
// starts from a clean environment that holds no SUDO_UID. These variables are believed only by
// a program running as root, which only those tools start that way.
// Otherwise it is the real user of the process. A variable that is present but not a user id
// makes the identity unreadable rather than guessed.
//
// The desktop session's user is the login user of the process (/proc/self/loginuid), which
// pkexec and sudo keep, with an empty domain; an account name is looked up in the user database.
//
// SID form: "S-1-5-21-0-0-0-<uid>": the authority and prefix of a local account, a domain part
// of zeros, and the uid as the relative id, so one user always has the same SID on a machine.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/user_account.h"

namespace kivo::platform {

class LinuxUserAccount final : public UserAccount {
 public:
  // The running process's users and environment.
  LinuxUserAccount();
  // Given values, for tests.
  LinuxUserAccount(uid_t real_uid, uid_t effective_uid, std::optional<std::string> pkexec_uid,
                   std::optional<std::string> sudo_uid);

  std::expected<std::string, UserSidFault> user_sid() const override;
  std::expected<std::string, UserSidFault> desktop_session_user(SessionPart part) const override;
  std::expected<std::string, UserSidFault> account_sid(std::string_view account) const override;

  // The uid of the desktop user, by the rule above (the uid that user_sid names); nothing when a
  // variable that names it is not a user id.
  std::optional<uid_t> desktop_uid() const;

 private:
  uid_t real_uid_;
  uid_t effective_uid_;
  std::optional<std::string> pkexec_uid_;
  std::optional<std::string> sudo_uid_;
};

}  // namespace kivo::platform
