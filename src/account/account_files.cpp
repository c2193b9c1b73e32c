/*
 * Reads and writes the two sealed account files. Both paths hang off the local application data
 * folder, and the plaintext is sealed and unsealed by the platform's data protection with the
 * account entropy. A write goes to a temporary file that is then renamed over the target, after
 * write_auth_file has made the auth folder. The session text is built by session_file_text and
 * read back by parse_session_file_text, and the remembered login is a JSON object handled the same
 * way. Loading reads within a size limit, unseals and parses; a failure at any step gives nothing.
 */
#include "account/account_files.h"

#include <array>
#include <charconv>
#include <system_error>

#include "account/account_text.h"
#include "account/secret_json.h"
#include "base/json.h"
#include "base/random.h"
#include "base/text.h"
#include "platform/data_protection.h"
#include "platform/folders.h"
#include "platform/platform.h"
#include "platform/protected_files.h"

namespace kivo::account {
namespace {

// The version marker of the session text: parse_session_file_text refuses any text that does not
// start with it.
constexpr std::string_view session_prefix = "v2:";

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The current platform's data protection, which may be null; opening and writing then fail instead
// of storing or reading plaintext.
const platform::DataProtection* protection() { return platform::current().data_protection; }

// The opened plaintext of a protected file, or nothing.
std::optional<base::Secret> open_protected_file(const std::optional<std::filesystem::path>& path,
                                                std::size_t limit) {
  const platform::DataProtection* protector = protection();
  if (!path || protector == nullptr) return std::nullopt;
  auto sealed = read_limited_file(*path, limit);
  if (!sealed) return std::nullopt;
  // The entropy passed here matches the one write_protected_file seals with, so a file sealed with
  // other associated data fails to open and counts as absent.
  auto plain = protector->unprotect(sealed->span(), bytes_of(auth_file_entropy));
  if (!plain) return std::nullopt;
  return std::move(*plain);
}

// Any removal error, a missing file included, is ignored, so removing twice is harmless.
void remove_file(const std::optional<std::filesystem::path>& path) {
  if (!path) return;
  std::error_code ignored;
  std::filesystem::remove(*path, ignored);
}

// A decimal signed 64-bit number: one optional sign, then digits only.
std::optional<std::int64_t> parse_decimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // The value is built toward its own sign, with negative digits subtracted, so the int64
    // minimum is reachable. For example, "-42" gives 0*10-4 = -4, then -4*10-2 = -42. "+" alone,
    // "12a" or a value past the int64 range gives nothing.
    if (__builtin_mul_overflow(value, 10, &value) ||
        __builtin_add_overflow(value, negative ? -digit : digit, &value)) {
      return std::nullopt;
    }
  }
  return value;
}

// The local application data folder, when it is known.
std::optional<std::filesystem::path> local_data() {
  // Without known folders there is no path, so every load, save and remove becomes a no-op or a
  // failure.
  const platform::KnownFolders* folders = platform::current().folders;
  if (folders == nullptr) return std::nullopt;
  return folders->local_app_data();
}

const std::filesystem::path& auth_folder() {
  // A path relative to the local data folder; open_private_folder creates it under that base.
  static const std::filesystem::path folder = std::filesystem::path("KivoUSB") / "auth";
  return folder;
}

// Seals and writes text (wiped afterwards) as the file at path, in the auth folder made the way
// every writer of the program's own files makes its folder.
bool write_auth_file(const std::optional<std::filesystem::path>& path, const base::Secret& text) {
  // Short-circuit order: nothing is made without a path and a base folder, and nothing is written
  // unless the folder could be opened.
  const auto local = local_data();
  return path && local && platform::open_private_folder(*local, auth_folder()).has_value() &&
         write_protected_file(*path, text.span());
}

// The same check guards saving and parsing, so a token that can be saved can always be read back.
bool is_session_token(std::string_view token) {
  return token.size() == session_token_length && base::is_token_text(token);
}

}  // namespace

std::optional<std::filesystem::path> auth_file_path() {
  auto local = local_data();
  if (!local) return std::nullopt;
  // For example, <local>/KivoUSB/auth/session.bin.
  return *local / auth_folder() / "session.bin";
}

std::optional<std::filesystem::path> remembered_file_path() {
  auto path = auth_file_path();
  if (!path) return std::nullopt;
  // The parent of session.bin is the auth folder, so both files share it.
  return path->parent_path() / "remembered.bin";
}

std::optional<base::Secret> read_limited_file(const std::filesystem::path& path,
                                              std::size_t limit) {
  auto content = platform::read_protected_file(path, limit);
  if (!content) return std::nullopt;
  return std::move(*content);
}

bool write_protected_file(const std::filesystem::path& path,
                          std::span<const std::uint8_t> plaintext) {
  const platform::DataProtection* protector = protection();
  if (protector == nullptr) return false;
  // Sealing happens before any file is touched, so a sealing failure leaves the old file as it
  // was.
  auto sealed = protector->protect(plaintext, bytes_of(auth_file_entropy));
  if (!sealed) return false;
  // A new file beside the old one, renamed over it: a reader finds the old file or the new one,
  // never a partly written one.
  std::string temp_name(".");
  // For example, ".session.bin.<8 random hex>.tmp" in the target's own folder. The random part
  // keeps the temporary names of separate writes apart.
  temp_name.append(path.filename().string()).append(".").append(base::random_hex(8)).append(".tmp");
  const std::filesystem::path temp = path.parent_path() / temp_name;
  if (platform::write_new_file_flushed(temp, sealed->span()) &&
      platform::rename_replacing(temp, path)) {
    return true;
  }
  // On a failed write or rename only the temporary file is removed; the previous file stays in
  // place.
  std::error_code ignored;
  std::filesystem::remove(temp, ignored);
  return false;
}

base::Secret session_file_text(std::string_view token, std::int64_t login_time) {
  // 24 characters hold any int64 in decimal (at most 20 with the sign), so to_chars cannot run out
  // of room. For example, time 1700000000 and token T give "v2:1700000000:T".
  std::array<char, 24> digits{};
  const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), login_time);
  base::Secret text = base::Secret::from(session_prefix);
  text.append(std::string_view(digits.data(), static_cast<std::size_t>(written.ptr - digits.data())));
  text.append(":");
  text.append(token);
  return text;
}

std::optional<StoredSession> parse_session_file_text(std::string_view text) {
  if (!base::is_valid_utf8(text) || !text.starts_with(session_prefix)) return std::nullopt;
  text.remove_prefix(session_prefix.size());
  // The first colon ends the time. The time must be a decimal above zero, and the rest must be
  // exactly one session token.
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto login_time = parse_decimal(text.substr(0, colon));
  const std::string_view token = text.substr(colon + 1);
  if (!login_time || *login_time <= 0 || !is_session_token(token)) return std::nullopt;
  return StoredSession{base::Secret::from(token), *login_time};
}

bool save_session_file(std::string_view token, std::int64_t login_time) {
  // The same bounds that parse_session_file_text enforces, checked before anything is written.
  if (!is_session_token(token) || login_time < 1) return false;
  return write_auth_file(auth_file_path(), session_file_text(token, login_time));
}

std::optional<StoredSession> load_session_file() {
  const auto plain = open_protected_file(auth_file_path(), session_file_limit);
  if (!plain) return std::nullopt;
  return parse_session_file_text(plain->view());
}

void remove_session_file() { remove_file(auth_file_path()); }

base::Secret remembered_file_text(std::string_view email, std::string_view password) {
  const std::array<JsonTextField, 2> fields{JsonTextField{"email", email},
                                            JsonTextField{"password", password}};
  return json_object_text(fields);
}

std::optional<Remembered> parse_remembered_file_text(std::string_view text) {
  auto parsed = base::parse_json_strict(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  // operator[] is used only after contains, so looking a member up never adds one to the parsed
  // object.
  nlohmann::json* email = parsed->contains("email") ? &(*parsed)["email"] : nullptr;
  nlohmann::json* password = parsed->contains("password") ? &(*parsed)["password"] : nullptr;
  std::optional<Remembered> out;
  if (email != nullptr && password != nullptr && email->is_string() && password->is_string()) {
    auto& email_text = email->get_ref<std::string&>();
    auto& password_text = password->get_ref<std::string&>();
    // The email must pass is_usable_email, and the password must be 1 to max_password_bytes bytes;
    // anything else yields nothing.
    if (is_usable_email(email_text) && !password_text.empty() &&
        password_text.size() <= max_password_bytes) {
      out = Remembered{email_text, base::Secret::from(password_text)};
    }
  }
  // The parsed copy of the password is wiped whether it was taken or refused.
  if (password != nullptr && password->is_string()) base::wipe(password->get_ref<std::string&>());
  return out;
}

bool save_remembered(std::string_view email, std::string_view password) {
  return write_auth_file(remembered_file_path(), remembered_file_text(email, password));
}

std::optional<Remembered> load_remembered() {
  const auto plain = open_protected_file(remembered_file_path(), remembered_file_limit);
  if (!plain) return std::nullopt;
  return parse_remembered_file_text(plain->view());
}

void remove_remembered() { remove_file(remembered_file_path()); }

}  // namespace kivo::account
