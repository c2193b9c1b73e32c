// Two desktop users of one machine, each starting the client elevated through pkexec: the
// program runs with root's environment for both, and still keeps each user's saved store,
// data-protection secret and single-instance guard apart, in a root-owned folder per user.
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/linux/linux_platform.h"
#include "platform/platform.h"
#include "saved/single_instance.h"
#include "saved/store_file.h"
#include "temp_folder.h"

namespace kivo::saved {
namespace {

namespace fs = std::filesystem;

// Two accounts every Debian system has, with homes of their own.
constexpr std::uint32_t first_user = 1;   // daemon
constexpr std::uint32_t second_user = 2;  // bin

class ElevatedDesktopUsers : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root's rights, as the elevated program has";
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR", "PKEXEC_UID", "SUDO_UID"}) {
      const char* value = std::getenv(name);
      saved_environment_[name] = value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    }
    // What pkexec leaves: root's home, no runtime folder, the starting user's uid.
    ::setenv("HOME", (folder_.path() / "root").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (folder_.path() / "root" / ".local" / "share").c_str(), 1);
    ::unsetenv("XDG_RUNTIME_DIR");
    ::unsetenv("SUDO_UID");
    previous_ = platform::current();
  }

  void TearDown() override {
    platform::install(previous_);
    for (const auto& [name, value] : saved_environment_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

  // The platform of the program as pkexec starts it for uid.
  std::unique_ptr<platform::LinuxPlatform> started_by(std::uint32_t uid) {
    ::setenv("PKEXEC_UID", std::to_string(uid).c_str(), 1);
    return std::make_unique<platform::LinuxPlatform>(users());
  }

  fs::path users() const { return folder_.path() / "users"; }

  test::TempFolder folder_;
  platform::Platform previous_;
  std::map<std::string, std::optional<std::string>> saved_environment_;
};

TEST_F(ElevatedDesktopUsers, EachKeepsItsOwnStoreSecretAndGuard) {
  const auto first = started_by(first_user);
  const auto second = started_by(second_user);
  const platform::Platform& a = first->platform();
  const platform::Platform& b = second->platform();

  // The places: one folder per user under the root-owned root, none under root's home.
  EXPECT_EQ(a.folders->local_app_data(), users() / "1");
  EXPECT_EQ(b.folders->local_app_data(), users() / "2");
  platform::install(a);
  const auto first_store = saved_store_path("client");
  platform::install(b);
  const auto second_store = saved_store_path("client");
  ASSERT_TRUE(first_store && second_store);
  EXPECT_EQ(*first_store, users() / "1" / "KivoUSB" / "saved-machines" / "client.bin");
  EXPECT_EQ(*second_store, users() / "2" / "KivoUSB" / "saved-machines" / "client.bin");

  // The secrets: what the first user's program sealed, the second user's cannot open.
  ASSERT_NE(a.data_protection, nullptr);
  ASSERT_NE(b.data_protection, nullptr);
  const std::array<std::uint8_t, 4> grant{1, 2, 3, 4};
  const auto sealed = a.data_protection->protect(grant, {});
  ASSERT_TRUE(sealed);
  EXPECT_TRUE(a.data_protection->unprotect(sealed->span(), {}));
  EXPECT_FALSE(b.data_protection->unprotect(sealed->span(), {}));

  // The guards: the second user's client starts while the first one's runs; the first user's
  // second start still meets its own.
  platform::install(a);
  const auto first_claim = acquire_single_instance();
  ASSERT_TRUE(first_claim);
  EXPECT_TRUE(first_claim->first);
  platform::install(b);
  const auto second_claim = acquire_single_instance();
  ASSERT_TRUE(second_claim);
  EXPECT_TRUE(second_claim->first);
  platform::install(a);
  const auto again = acquire_single_instance();
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->first);
}

}  // namespace
}  // namespace kivo::saved
