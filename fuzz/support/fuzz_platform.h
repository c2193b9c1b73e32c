// The temporary platform of fuzz targets whose reader works over a Windows root: the folder
// windows/ inside a TempPlatform, and one facility installed over the current platform.
#pragma once

#include <filesystem>

#include "platform/platform.h"
#include "support/temp_platform.h"

namespace kivo::fuzz {

struct RootPlatform {
  test_support::TempPlatform temp;
  std::filesystem::path root = temp.root() / "windows";

  // Installs facility as the member of the current platform, e.g. &platform::Platform::trust.
  template <class Facility>
  void install(Facility* platform::Platform::*member, Facility* facility) {
    platform::Platform installed = platform::current();
    installed.*member = facility;
    platform::install(installed);
  }
};

}  // namespace kivo::fuzz
