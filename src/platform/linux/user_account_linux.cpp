#include "platform/linux/user_account_linux.h"

#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <utility>

namespace kivo::platform {
namespace {

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// A decimal user id other than the invalid (uid_t)-1.
std::optional<uid_t> parse_uid(const std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  uid_t uid = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), uid);
  if (error != std::errc() || end != text.data() + text.size() || uid == static_cast<uid_t>(-1)) {
    return std::nullopt;
  }
  return uid;
}

}  // namespace

LinuxUserAccount::LinuxUserAccount()
    : LinuxUserAccount(::getuid(), ::geteuid(), variable("PKEXEC_UID"), variable("SUDO_UID")) {}

LinuxUserAccount::LinuxUserAccount(uid_t real_uid, uid_t effective_uid,
                                   std::optional<std::string> pkexec_uid,
                                   std::optional<std::string> sudo_uid)
    : real_uid_(real_uid),
      effective_uid_(effective_uid),
      pkexec_uid_(std::move(pkexec_uid)),
      sudo_uid_(std::move(sudo_uid)) {}

std::expected<std::string, UserSidFault> LinuxUserAccount::user_sid() const {
  uid_t uid = real_uid_;
  if (effective_uid_ == 0) {
    const std::optional<std::string>& named = pkexec_uid_ ? pkexec_uid_ : sudo_uid_;
    if (named) {
      const auto parsed = parse_uid(*named);
      if (!parsed) return std::unexpected(UserSidFault::unreadable);
      uid = *parsed;
    }
  }
  return "S-1-5-21-0-0-0-" + std::to_string(uid);
}

}  // namespace kivo::platform
