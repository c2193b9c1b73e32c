// Known folders set by the test: each one a chosen path, or nothing to stand for a machine that
// lacks it.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/folders.h"

namespace kivo::test_support {

class FixedFolders final : public platform::KnownFolders {
 public:
  std::optional<std::filesystem::path> local_app_data() const override {
    return local_app_data_path;
  }
  std::optional<std::filesystem::path> downloads() const override { return downloads_path; }

  std::optional<std::filesystem::path> local_app_data_path;
  std::optional<std::filesystem::path> downloads_path;
};

}  // namespace kivo::test_support
