// The user's known folders as the program needs them. Each folder is optional: a machine
// without it makes the features that use it unavailable rather than guessing a place.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>

namespace kivo::platform {

class KnownFolders {
 public:
  virtual ~KnownFolders() = default;

  // The user's local application data folder (the product keeps its files in "KivoUSB" there).
  virtual std::optional<std::filesystem::path> local_app_data() const = 0;

  // The user's profile folder (what USERPROFILE names), whose path keys the single instance:
  // $HOME unless an implementation knows better.
  virtual std::optional<std::filesystem::path> profile() const {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return std::nullopt;
    return std::filesystem::path(home);
  }

  // The desktop user's Downloads folder (received files go to "Vimbo" there). It is the desktop
  // user's even when the program runs elevated; callers ask for it with that user's file access
  // (the transfer's normal-user scope), since it is read from that user's own settings.
  virtual std::optional<std::filesystem::path> downloads() const { return std::nullopt; }
};

}  // namespace kivo::platform
