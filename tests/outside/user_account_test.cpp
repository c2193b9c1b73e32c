/*
 * Tests how the Linux account names the desktop user as a SID string. A parameterized table passes
 * the real and effective uid and the optional pkexec and sudo uid texts straight into
 * LinuxUserAccount, then compares the SID or the unreadable fault. A second test runs the default
 * account against the live system: user-database lookups by name, the empty domain part, and the
 * session user checked against /proc/self/loginuid.
 */
#include "platform/linux/user_account_linux.h"

#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace kivo::platform {
namespace {

// One row holds the two process uids, the pkexec and sudo values as text (nullopt when absent),
// and the expected outcome.
struct SidCase {
  const char* name;
  uid_t real;
  uid_t effective;
  std::optional<std::string> pkexec;
  std::optional<std::string> sudo;
  // Each success row is the fixed prefix S-1-5-21-0-0-0- followed by the chosen uid, so uid 1002
  // gives S-1-5-21-0-0-0-1002.
  std::expected<std::string, UserSidFault> sid;
};

class LinuxUserSid : public ::testing::TestWithParam<SidCase> {};

TEST_P(LinuxUserSid, NamesTheDesktopUser) {
  const SidCase& c = GetParam();
  EXPECT_EQ(LinuxUserAccount(c.real, c.effective, c.pkexec, c.sudo).user_sid(), c.sid);
}

// Each row is named by its name field. With both values present the sudo one wins, even when the
// pkexec one is garbage. A real uid of 1000 ignores both values. The texts 10x1, -1 and the
// all-ones 4294967295 are all unreadable.
INSTANTIATE_TEST_SUITE_P(
    Table, LinuxUserSid,
    ::testing::Values(
        SidCase{"plain_user", 1000, 1000, std::nullopt, std::nullopt, "S-1-5-21-0-0-0-1000"},
        SidCase{"pkexec", 0, 0, "1001", std::nullopt, "S-1-5-21-0-0-0-1001"},
        // sudo passes its caller's variables on: a PKEXEC_UID beside SUDO_UID is the caller's.
        SidCase{"sudo_beside_a_callers_pkexec", 0, 0, "1001", "1002", "S-1-5-21-0-0-0-1002"},
        SidCase{"sudo_beside_a_callers_garbage_pkexec", 0, 0, "x", "1002", "S-1-5-21-0-0-0-1002"},
        SidCase{"sudo", 0, 0, std::nullopt, "1002", "S-1-5-21-0-0-0-1002"},
        SidCase{"root_alone", 0, 0, std::nullopt, std::nullopt, "S-1-5-21-0-0-0-0"},
        // Not running as root: the variables cannot name somebody else.
        SidCase{"unelevated_ignores_variables", 1000, 1000, "0", "0", "S-1-5-21-0-0-0-1000"},
        SidCase{"garbage_pkexec", 0, 0, "10x1", std::nullopt,
                std::unexpected(UserSidFault::unreadable)},
        SidCase{"negative_sudo", 0, 0, std::nullopt, "-1",
                std::unexpected(UserSidFault::unreadable)},
        SidCase{"invalid_uid", 0, 0, "4294967295", std::nullopt,
                std::unexpected(UserSidFault::unreadable)}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(LinuxDesktopAccount, NamesLookUpTheUserDatabaseAndTheDomainIsEmpty) {
  const LinuxUserAccount account;
  const passwd* self = ::getpwuid(::getuid());
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(account.account_sid(self->pw_name), "S-1-5-21-0-0-0-" + std::to_string(::getuid()));
  EXPECT_FALSE(account.account_sid("no-such-user-kivo"));
  EXPECT_EQ(account.desktop_session_user(UserAccount::SessionPart::domain), "");
  // The login user when the session has one; a process outside any login session has none.
  std::ifstream loginuid("/proc/self/loginuid");
  std::string text;
  std::getline(loginuid, text);
  const auto user = account.desktop_session_user(UserAccount::SessionPart::user);
  // A missing or unreadable file leaves text empty; 4294967295 is what loginuid holds when no
  // login uid is set.
  if (text == "4294967295" || text.empty()) {
    EXPECT_FALSE(user);
  } else {
    const passwd* login = ::getpwuid(static_cast<uid_t>(std::stoul(text)));
    ASSERT_NE(login, nullptr);
    EXPECT_EQ(user, std::string(login->pw_name));
  }
}

}  // namespace
}  // namespace kivo::platform
