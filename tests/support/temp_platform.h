// A Platform over a fresh temporary folder, installed for the lifetime of the object and
// replaced by the previous one afterwards: the known folders point inside the folder, children
// are real Linux processes (SIGPIPE ignored, as in the program), and the clock is the real one or
// a manual one. The folder is deleted at the end.
#pragma once

#include <filesystem>

#include "base/manual_clock.h"
#include "platform/linux/data_protection_linux.h"
#include "platform/linux/processes.h"
#include "platform/platform.h"
#include "support/fixed_folders.h"

namespace kivo::test_support {

enum class TestClock { system, manual };

class TempPlatform {
 public:
  explicit TempPlatform(TestClock clock = TestClock::system);
  TempPlatform(const TempPlatform&) = delete;
  TempPlatform& operator=(const TempPlatform&) = delete;
  ~TempPlatform();

  // The temporary folder; everything the test creates belongs inside it.
  const std::filesystem::path& root() const { return root_; }
  // The local application data folder: root()/"LocalAppData", created empty.
  std::filesystem::path local_app_data() const { return root_ / "LocalAppData"; }

  // Installed only with TestClock::manual; always usable.
  base::ManualClock& manual_clock() { return manual_clock_; }
  FixedFolders& folders() { return folders_; }
  // The installed data protection: the Linux one, its secret under
  // local_app_data()/"KivoUSB"/"keys". A test may install another through platform::current().
  platform::LinuxDataProtection& data_protection() { return data_protection_; }

 private:
  std::filesystem::path root_;
  base::ManualClock manual_clock_;
  FixedFolders folders_;
  platform::LinuxProcesses processes_;
  platform::LinuxDataProtection data_protection_;
  platform::Platform previous_;
};

}  // namespace kivo::test_support
