// The protected store file of one edition: its place
// (<local application data>/KivoUSB/saved-machines/<edition>.bin), the check that no link
// redirects any part of a path, the sealing of its content for the current user and the edition,
// the save (temporary file, flush, rename over the old file) and the load at start-up.
//
// Every failure gives the one sentence "Não foi possível proteger as autorizações neste
// Windows."; which step failed is not told.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/secret.h"
#include "saved/records.h"

namespace kivo::saved {

inline constexpr std::size_t max_store_json_bytes = 65'536;
// Input and output of the protection, and the store file at load.
inline constexpr std::size_t max_protected_bytes = 131'072;

// The text bound to the sealed content: this prefix followed by the edition word, so a file
// sealed for one edition does not open as the other.
inline constexpr std::string_view store_entropy_prefix = "GRAVELO-tidy-carousels-q3:";

// The full path of the edition's store file ("technician" or "client"), checked with
// check_no_redirection.
Result<std::filesystem::path> saved_store_path(std::string_view edition);

// Fails when path, or any folder above it up to the root, is a link. Missing items are allowed.
Result<void> check_no_redirection(const std::filesystem::path& path);

// The text form of the security identifier of the user the program acts for ("S-1-" followed by
// digits and dashes only; at most 256 characters are looked at).
Result<std::string> saved_store_user_sid();

enum class ProtectDirection { protect, unprotect };

// Seals (or opens) bytes for the current user with the edition's entropy. At most 131,072 bytes
// in and out.
Result<base::Secret> protect_saved_data(std::span<const std::uint8_t> bytes,
                                        std::string_view edition, ProtectDirection direction);

// Writes store as the edition's store file: the folder is created when missing and made
// reachable by the current user only (after the user's identity was read), the sealed JSON goes to a new temporary file in the folder,
// is flushed and renamed over the store file. A failure leaves the old file as it was and removes
// the temporary file. The caller validates the store first.
Result<void> save_saved_store(std::string_view edition, const Store& store);

// The edition's store as saved: the empty store when there is no file; otherwise the file (at
// most 131,072 bytes) opened, at most 65,536 bytes of JSON, read and validated.
Result<Store> load_saved_store(std::string_view edition);

}  // namespace kivo::saved
