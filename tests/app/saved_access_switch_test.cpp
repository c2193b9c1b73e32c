// "--remove-saved-access" through run() with the real single-instance guard (a Linux instance
// lock in a private folder) and the real withdrawal (a fake powershell.exe under a temporary
// Windows root): exit code 0 when done, 1 when it failed, 2 when another client runs.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/startup.h"
#include "core/edition.h"
#include "platform/linux/single_instance_linux.h"
#include "platform/platform.h"
#include "saved/single_instance.h"
#include "saved/startup_registration.h"
#include "saved/store_file.h"
#include "saved/tray_signals.h"
#include "support/fake_elevation.h"
#include "support/fake_windows.h"
#include "support/temp_platform.h"

namespace kivo::app {
namespace {

namespace fs = std::filesystem;
using test_support::FakeProgram;

// Exercises run() for the client edition with a fake powershell, an installed client file under
// the fake Windows root, a fake elevation pointing at that file, and instance locks in a private
// runtime folder.
class RemoveSavedAccessSwitch : public ::testing::Test {
 protected:
  RemoveSavedAccessSwitch() {
    // Resetting the edition before and after each test stops an edition set by another test from
    // carrying over.
    core::test_hooks::reset_edition_for_tests();
    windows_.install(FakeProgram::powershell);
    installed_ = windows_.root() / "Program Files" / "Kivo USB" / "Cliente" / "kivo-cliente.exe";
    fs::create_directories(installed_.parent_path());
    std::ofstream(installed_) << "client";
    elevation_.executable = installed_;
    fs::create_directories(runtime_);
    // The runtime folder holding the instance lock is restricted to its owner.
    fs::permissions(runtime_, fs::perms::owner_all);
    platform::current().elevation = &elevation_;
    platform::current().instances = &locks_;
    // HOME is replaced for the test; the destructor restores it only if it had a value.
    if (const char* home = std::getenv("HOME")) home_ = home;
    ::setenv("HOME", "/home/cliente", 1);

    deps_.out = &out_;
    deps_.err = &err_;
    // Elevation always reports yes, so run() goes straight to the switch.
    deps_.ensure_elevated = [](std::span<const std::string>) -> Result<Elevated> {
      return Elevated::yes;
    };
    // Permission messages are collected rather than shown, so the failure text can be checked.
    deps_.show_permission_message = [this](std::string_view text) { boxes_.emplace_back(text); };
    // The real claim's pair is repacked into SingleInstance, and a failed claim passes its error
    // through.
    deps_.acquire_single_instance = []() -> Result<SingleInstance> {
      auto claim = saved::acquire_single_instance();
      if (!claim) return std::unexpected(claim.error());
      return SingleInstance{claim->first, claim->guard};
    };
    deps_.remove_saved_access = saved::remove_saved_access;
  }
  ~RemoveSavedAccessSwitch() override {
    core::test_hooks::reset_edition_for_tests();
    if (home_) ::setenv("HOME", home_->c_str(), 1);
    // tray_command is reset because the other-instance case asks the running client to show
    // itself.
    saved::tray_command.store(saved::tray_none);
  }

  int start() {
    const std::vector<std::string> args{"/opt/kivo/kivo-cliente", "--remove-saved-access"};
    return run(core::Edition::client, args, deps_);
  }

  test_support::TempPlatform platform_;
  test_support::FakeWindows windows_;
  test_support::FakeElevation elevation_;
  fs::path installed_;
  fs::path runtime_ = platform_.root() / "runtime";
  platform::LinuxInstanceLocks locks_{runtime_, std::nullopt};
  std::optional<std::string> home_;
  StartupDeps deps_;
  std::ostringstream out_;
  std::ostringstream err_;
  std::vector<std::string> boxes_;
};

// Three runs, in order: a successful withdrawal deletes the store file; a refused one keeps the
// file and shows one message; a held instance lock stops the run early.
TEST_F(RemoveSavedAccessSwitch, ExitCodes) {
  windows_.set_reply(FakeProgram::powershell,
                     {.standard_output = R"({"ok":true,"stage":"remove","reasonCode":"ok","hresult":null})"});
  // The store file is created before the first run so its removal can be seen.
  const fs::path store = *saved::saved_store_path("client");
  fs::create_directories(store.parent_path());
  std::ofstream(store) << "sealed";
  EXPECT_EQ(start(), kExitOk);
  EXPECT_FALSE(fs::exists(store));
  EXPECT_TRUE(boxes_.empty());

  windows_.set_reply(FakeProgram::powershell,
                     {.standard_output = R"({"ok":false,"stage":"remove","reasonCode":"startup_remove_failed","hresult":null})"});
  std::ofstream(store) << "sealed";
  EXPECT_EQ(start(), kExitFailure);
  EXPECT_TRUE(fs::exists(store));
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0],
            "O Windows não confirmou a remoção do início automático do Cliente. Tente novamente.");

  // A running client keeps its saved access and is asked to show itself.
  const auto calls = windows_.calls(FakeProgram::powershell).size();
  // The test holds the instance claim itself; first being true means the claim was won, so run()
  // now meets another client.
  auto running = saved::acquire_single_instance();
  ASSERT_TRUE(running && running->first);
  EXPECT_EQ(start(), kExitOtherInstance);
  // An unchanged powershell call count shows that no withdrawal was attempted.
  EXPECT_EQ(windows_.calls(FakeProgram::powershell).size(), calls);
  EXPECT_TRUE(fs::exists(store));
}

}  // namespace
}  // namespace kivo::app
