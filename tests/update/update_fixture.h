// An update check's surroundings: a temporary platform whose Windows root holds an empty
// "Program Files", the service double as the web site (its manifest signed with the development
// key), and settings that point the check at it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/crypto.h"
#include "base/hex.h"
#include "kivo/test_material.h"
#include "platform/linux/windows_root_linux.h"
#include "platform/platform.h"
#include "support/journal_records.h"
#include "support/patient_limits.h"
#include "support/service_double.h"
#include "support/temp_platform.h"
#include "update/update_folder.h"
#include "update/update_settings.h"
#include "update/update_state.h"

namespace kivo::update::test {

class UpdateSite : public ::testing::Test {
 protected:
  explicit UpdateSite(test_support::TestClock clock = test_support::TestClock::system)
      : platform_(clock), windows_(platform_.root() / "windows") {
    const auto program_files = platform_.root() / "windows" / "Program Files";
    std::filesystem::create_directories(program_files);
    // As a system folder is, whatever the file-creation mask of the test.
    std::filesystem::permissions(program_files, std::filesystem::perms(0755));
    platform::current().windows_root = &windows_;
    settings_.origins = {site_.url(), "https://localhost:" + std::to_string(site_.port())};
    const auto key = base::hex_decode(test_material::update_public_key_hex);
    std::copy(key->begin(), key->end(), settings_.key.begin());
    settings_.client = test_support::with_patient_limits(
        core::site_client_settings(core::SiteClientKind::updates));
  }

  std::filesystem::path updates_folder() const {
    return platform_.root() / "windows" / "Program Files" / "Kivo USB" / "Updates";
  }

  // The installer file a check for this edition and version leaves in the folder.
  std::filesystem::path final_path(std::string_view edition, std::string_view version) const {
    const std::string bytes = devservice::SiteUpdates::installer(edition, version);
    Artifact artifact{"", base::hex_lower(base::sha256(bytes)), bytes.size()};
    return updates_folder() / installer_file_name(edition, version, artifact);
  }

  std::vector<std::string> request_paths() const {
    std::vector<std::string> paths;
    for (const auto& request : site_.requests()) paths.push_back(request.path);
    return paths;
  }

  std::size_t count_requests(std::string_view prefix) const {
    std::size_t count = 0;
    for (const auto& path : request_paths()) count += path.starts_with(prefix) ? 1 : 0;
    return count;
  }

  std::vector<nlohmann::json> records() { return test_support::journal_records(platform_); }

  // Hands path (a link itself, not its target) to a user other than the system: the tests run as
  // root, which may give a file to anyone.
  static void hand_to_another_user(const std::filesystem::path& path) {
    ASSERT_EQ(::lchown(path.c_str(), 1000, 1000), 0) << path;
  }

  std::vector<std::string> folder_names() const {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(updates_folder(), error)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  test_support::TempPlatform platform_;
  platform::LinuxWindowsRoot windows_;
  kivo::test::ServiceDouble site_;
  UpdateSettings settings_;
  UpdateState state_;
};

}  // namespace kivo::update::test
