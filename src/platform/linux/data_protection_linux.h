// Data protection on Linux: AES-256-GCM under a per-user 32-byte secret.
//
// The secret lives in the file "data-protection.key" of a folder that only its owner may enter
// (the builder passes <local application data>/KivoUSB/keys). The folder is opened and made
// below the local application data folder as open_private_folder does (protected_files.h), so
// the data folder it sits in is made and checked in the one way every writer uses; the folder is
// created with mode 0700 and the secret file with mode 0600 when missing. An existing folder or
// secret file that
// is a symbolic link, not owned by the running user, or open to anyone else (any group or other
// permission bit) is refused, not repaired: a secret that others could read or replace may
// already be known to them, and sealing new data with it would only hide that.
//
// Sealed form: one format byte (1), a random 12-byte nonce, the ciphertext, the 16-byte tag. The
// entropy is the associated data of the cipher; the key is always the user's secret.
//
// The secret is read from its file for every call and wiped right after; nothing is cached.
#pragma once

#include <filesystem>

#include <sys/types.h>

#include "platform/data_protection.h"

namespace kivo::platform {

class LinuxDataProtection final : public DataProtection {
 public:
  // The secret file's folder is local_data/relative, local_data being the local application
  // data folder.
  LinuxDataProtection(std::filesystem::path local_data, std::filesystem::path relative);
  // key_folder: the folder that holds the secret file, inside its parent as the data folder;
  // owner: the user that must own the folder and the file (the running user unless a test says
  // otherwise).
  explicit LinuxDataProtection(const std::filesystem::path& key_folder);
  LinuxDataProtection(const std::filesystem::path& key_folder, uid_t owner);

  std::expected<base::Secret, ProtectionFault> protect(
      std::span<const std::uint8_t> plaintext,
      std::span<const std::uint8_t> entropy) const override;
  std::expected<base::Secret, ProtectionFault> unprotect(
      std::span<const std::uint8_t> sealed, std::span<const std::uint8_t> entropy) const override;

  // The name of the secret file inside the key folder.
  static constexpr const char* secret_file_name = "data-protection.key";

 private:
  // The user's secret, created on first use.
  std::expected<base::Secret, ProtectionFault> load_secret() const;

  std::filesystem::path local_data_;
  std::filesystem::path relative_;
  uid_t owner_;
};

}  // namespace kivo::platform
