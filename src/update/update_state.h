// The update application state: what the last verified manifest said, the verified installer
// ready to run and the guards that let one manifest fetch, one download and one installation run
// at a time. Nothing of it is stored on disk; the first check after a start rebuilds it.
// Registered once at start-up; the commands receive it under the name "updates".
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "base/clock.h"
#include "update/manifest.h"

namespace kivo::update {

// A verified installer of the running edition, ready to be started.
struct ReadyInstaller {
  std::string version;         // the manifest's version text
  Artifact artifact;           // the running edition's artifact, its url in the web site's form
  std::filesystem::path path;  // the verified file in the updates folder
};

struct UpdateState {
  // The version named by the last verified manifest when it was newer than the running one.
  std::mutex latest_version_mutex;
  std::optional<std::string> latest_version;

  std::mutex ready_installer_mutex;
  std::optional<ReadyInstaller> ready_installer;

  // Held while one check fetches and records a manifest.
  std::mutex check_lock;
  // Manifest requests made so far, whatever their outcome; moves under check_lock. Who waited for
  // that lock learns from it whether a request was made meanwhile.
  std::atomic<std::uint64_t> manifest_attempts{0};
  // Held while one check brings an installer into the Updates folder.
  std::mutex download_lock;

  // When a manifest was last verified.
  std::mutex last_checked_mutex;
  std::optional<base::MonoTime> last_checked;

  // An installation is being started.
  std::atomic<bool> installing{false};
  // The last verified manifest named a newer version.
  std::atomic<bool> update_available{false};
};

}  // namespace kivo::update
