/*
 * Makes a fresh mkdtemp folder under the system temp directory, then replaces the process-wide
 * platform with a copy whose clock, folders, processes and data protection are this object's
 * members. The previous platform is reinstalled on destruction, before the folder is deleted.
 */
#include "support/temp_platform.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "base/clock.h"
#include "platform/signals.h"

namespace kivo::test_support {
namespace {

std::filesystem::path make_temp_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kivo-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

}  // namespace

TempPlatform::TempPlatform(TestClock clock)
    : root_(make_temp_folder()),
      data_protection_(local_app_data() / "KivoUSB" / "keys"),
      previous_(platform::current()) {
  platform::ignore_sigpipe();
  std::filesystem::create_directories(local_app_data());
  folders_.local_app_data_path = local_app_data();

  // Starting from previous_ keeps every platform member not set below unchanged.
  platform::Platform installed = previous_;
  installed.clock = clock == TestClock::manual ? static_cast<base::Clock*>(&manual_clock_)
                                               : &base::system_clock();
  installed.folders = &folders_;
  installed.processes = &processes_;
  installed.data_protection = &data_protection_;
  platform::install(installed);
}

TempPlatform::~TempPlatform() {
  // Reinstalling first means the platform no longer points at members about to be destroyed;
  // removal errors are ignored.
  platform::install(previous_);
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

}  // namespace kivo::test_support
