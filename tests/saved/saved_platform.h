// The temporary platform of the saved-store tests, with a user identity set by the test.
#pragma once

#include <expected>
#include <string>

#include "platform/platform.h"
#include "platform/user_account.h"
#include "support/temp_platform.h"

namespace kivo::saved::test {

class FixedUserAccount final : public platform::UserAccount {
 public:
  std::expected<std::string, platform::UserSidFault> user_sid() const override { return sid; }

  std::expected<std::string, platform::UserSidFault> sid = "S-1-5-21-0-0-0-1000";
};

class SavedPlatform : public test_support::TempPlatform {
 public:
  SavedPlatform() { platform::current().user_account = &account; }

  FixedUserAccount account;
};

}  // namespace kivo::saved::test
