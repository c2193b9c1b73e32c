// The two protected account files under <local application data>/KivoUSB/auth:
//   - session.bin: the kept sign-in, plaintext "v2:" + login time in decimal + ":" + the 43-character
//     session token;
//   - remembered.bin: the remembered login, the JSON object {"email", "password"}.
// Both are sealed for the current user with the account's entropy as associated data. A file that
// is missing, too long, not openable for this user, not UTF-8, of another version or of the wrong
// shape counts as absent. Every decrypted plaintext and every password is wiped after use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "account/stored_session.h"
#include "base/secret.h"

namespace kivo::account {

// Bound to both sealed files: a file sealed for another purpose does not open as them.
inline constexpr std::string_view auth_file_entropy = "quorbat-mandrel-r7";
inline constexpr std::size_t session_file_limit = 4096;
inline constexpr std::size_t remembered_file_limit = 8192;
inline constexpr std::size_t max_password_bytes = 256;

struct Remembered {
  std::string email;  // trimmed and lower-cased, 1 to 254 bytes with "@"
  base::Secret password;
};

// The path of session.bin; nothing when the local application data folder is unknown.
std::optional<std::filesystem::path> auth_file_path();
// remembered.bin beside it.
std::optional<std::filesystem::path> remembered_file_path();

// The whole content of a regular file (not a link) of at most limit bytes.
std::optional<base::Secret> read_limited_file(const std::filesystem::path& path, std::size_t limit);

// Seals plaintext and writes it as path, in a folder that is already there (the old file
// replaced in one step).
[[nodiscard]] bool write_protected_file(const std::filesystem::path& path,
                                        std::span<const std::uint8_t> plaintext);

// The plaintext of session.bin, and the session it holds (pure).
base::Secret session_file_text(std::string_view token, std::int64_t login_time);
std::optional<StoredSession> parse_session_file_text(std::string_view text);

// Fails without writing when the token is not 43 token characters or the login time is below 1.
[[nodiscard]] bool save_session_file(std::string_view token, std::int64_t login_time);
std::optional<StoredSession> load_session_file();
// Missing files and errors are ignored.
void remove_session_file();

// The plaintext of remembered.bin, and the login it holds (pure).
base::Secret remembered_file_text(std::string_view email, std::string_view password);
std::optional<Remembered> parse_remembered_file_text(std::string_view text);

[[nodiscard]] bool save_remembered(std::string_view email, std::string_view password);
std::optional<Remembered> load_remembered();
void remove_remembered();

}  // namespace kivo::account
