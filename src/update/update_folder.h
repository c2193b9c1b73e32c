// The protected Updates folder ("Kivo USB/Updates" in the 64-bit Program Files folder) and the
// checks of the files in it: no link anywhere the program reads or starts, nothing there that
// anyone but the system may change, and installer bytes that match their artifact exactly.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "update/manifest.h"

namespace kivo::update {

// A stored installer is read up to one byte past the largest accepted size.
inline constexpr std::size_t kInstallerReadLimit = 52428801;

// The Updates folder, created when missing (one level at a time, never its parents). Program
// Files and each folder below it must be a folder (not a link) that only the system may change.
Result<std::filesystem::path> update_folder();

// The path must exist and must not be a link, judged on the path itself.
Result<void> reject_update_folder_links(const std::filesystem::path& path);

// The length, the SHA-256 and the "MZ" start of an installer, in that order.
Result<void> verify_installer_bytes(std::span<const std::uint8_t> bytes, const Artifact& artifact);

// True when a regular file that only the system may change and that passes
// verify_installer_bytes lies at path; never a sentence.
bool find_verified_installer(const std::filesystem::path& path, const Artifact& artifact);

// "Kivo-<edition>-<version>-<first 16 digits of sha256>.exe".
std::string installer_file_name(std::string_view edition, std::string_view version,
                                const Artifact& artifact);

}  // namespace kivo::update
