// Starting the verified installer: the file is checked once more and kept open, the attendance
// ends as a closing window ends it, the installer starts from that open file with its one
// switch, and the program ends so the installer can replace it.
#pragma once

#include <filesystem>
#include <functional>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "platform/unique_fd.h"
#include "update/update_state.h"

namespace kivo::update {

// The installer's only argument.
inline constexpr std::string_view kInstallerSwitch = "/KIVOUPDATE=1";

// A rechecked installer: its path and the file, open since the check, through which it is
// checked again and started.
struct InstallerLock {
  std::filesystem::path path;
  Artifact artifact;
  platform::UniqueFd file;
};

// What ending the attendance takes; the remote-desktop and pairing areas provide them where the
// command table builds the call.
struct InstallSteps {
  // Stops the remote-desktop session, if any, and waits for it to end (up to 30 s).
  std::function<Result<void>()> stop_remote_and_wait;
  // Ends the pairing session with the end condition that always applies.
  std::function<Result<void>()> end_pairing_session;
  // Whether nothing of the pairing session is left on this computer.
  std::function<bool()> pairing_is_clean;
  // Asks the application to end with exit code 0.
  std::function<void()> exit_application;
};

// The file at the installer's path, not a link, opened for reading; its size and bytes checked.
Result<InstallerLock> recheck_downloaded_installer(const ReadyInstaller& ready);

// Checks the open file's size, digest and "MZ" start again, then starts it from the open file
// with kInstallerSwitch. The file is closed in both cases.
Result<void> launch_update_installer(InstallerLock lock);

// The command: null once the installer started (the application then ends), else a sentence.
Result<nlohmann::ordered_json> install_update(UpdateState& state, const InstallSteps& steps);

}  // namespace kivo::update
