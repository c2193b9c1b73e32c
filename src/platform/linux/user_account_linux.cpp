/*
 * Works out which user the program acts for and names users by SIDs built from their uids. The
 * default constructor captures the real and effective uids and the PKEXEC_UID and SUDO_UID
 * variables once, so later environment changes are not seen. desktop_uid chooses a uid from those
 * captured values, and user_sid turns it into a SID. desktop_session_user instead reads
 * /proc/self/loginuid and the user database, and account_sid looks a name up in that database.
 */
#include "platform/linux/user_account_linux.h"

#include <pwd.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <vector>
#include <utility>

namespace kivo::platform {
namespace {

std::optional<std::string> variable(const char* name) {
  // An unset variable gives nothing; a set but empty one gives an empty string, which parse_uid
  // then rejects.
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// A decimal user id other than the invalid (uid_t)-1.
std::optional<uid_t> parse_uid(const std::string& text) {
  // Requiring digits only rejects "-1", "+5" and " 5" before from_chars sees them.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  uid_t uid = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), uid);
  // With a 32-bit uid_t, "4294967295" is refused as (uid_t)-1 and "4294967296" because from_chars
  // reports it out of range.
  if (error != std::errc() || end != text.data() + text.size() || uid == static_cast<uid_t>(-1)) {
    return std::nullopt;
  }
  return uid;
}

// uid 1000 gives "S-1-5-21-0-0-0-1000".
std::string sid_of_uid(uid_t uid) { return "S-1-5-21-0-0-0-" + std::to_string(uid); }

// The user database's entry of a name or a uid, through the reentrant calls.
template <class Lookup>
std::optional<passwd> user_entry(std::vector<char>& buffer, Lookup lookup) {
  // The passwd strings point into buffer, so the caller owns it and must keep it alive while the
  // entry is used. An entry that does not fit in 16 KiB gives nothing; there is no retry with more
  // room.
  buffer.assign(16 * 1024, '\0');
  passwd entry{};
  passwd* found = nullptr;
  // A missing user returns 0 with found null, so absence and failure both give nothing.
  if (lookup(&entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  return entry;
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

std::optional<uid_t> LinuxUserAccount::desktop_uid() const {
  // The variables count only when the effective uid is root; otherwise the real uid is always
  // returned.
  if (effective_uid_ == 0) {
    // sudo keeps much of its caller's environment, so a PKEXEC_UID beside SUDO_UID came from the
    // caller; pkexec clears the environment, so a SUDO_UID is never the caller's under it.
    const std::optional<std::string>& named = sudo_uid_ ? sudo_uid_ : pkexec_uid_;
    // A variable that is present but invalid gives nothing rather than falling back to the real
    // uid.
    if (named) return parse_uid(*named);
  }
  return real_uid_;
}

std::expected<std::string, UserSidFault> LinuxUserAccount::user_sid() const {
  const auto uid = desktop_uid();
  if (!uid) return std::unexpected(UserSidFault::unreadable);
  return sid_of_uid(*uid);
}

std::expected<std::string, UserSidFault> LinuxUserAccount::desktop_session_user(
    SessionPart part) const {
  if (part == SessionPart::domain) return std::string();
  std::ifstream file("/proc/self/loginuid");
  std::string text;
  // An empty or unreadable file fails here; a line that is not a valid uid fails in parse_uid just
  // below.
  if (!std::getline(file, text)) return std::unexpected(UserSidFault::unreadable);
  const auto uid = parse_uid(text);
  if (!uid) return std::unexpected(UserSidFault::unreadable);
  std::vector<char> buffer;
  const auto entry = user_entry(buffer, [uid = *uid](passwd* e, char* b, std::size_t n, passwd** r) {
    return ::getpwuid_r(uid, e, b, n, r);
  });
  if (!entry || entry->pw_name == nullptr) return std::unexpected(UserSidFault::unreadable);
  return std::string(entry->pw_name);
}

std::expected<std::string, UserSidFault> LinuxUserAccount::account_sid(
    std::string_view account) const {
  const std::string name(account);
  std::vector<char> buffer;
  const auto entry = user_entry(buffer, [&name](passwd* e, char* b, std::size_t n, passwd** r) {
    return ::getpwnam_r(name.c_str(), e, b, n, r);
  });
  if (!entry) return std::unexpected(UserSidFault::unreadable);
  return sid_of_uid(entry->pw_uid);
}

}  // namespace kivo::platform
