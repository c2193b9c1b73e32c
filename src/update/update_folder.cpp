/*
 * Finds or creates the Updates folder under the 64-bit Program Files and decides whether an
 * installer there may be used. update_folder walks down one level at a time, and each level passes
 * reject_update_folder_links and the system-only test before the next one is made. bring_installer
 * names files with installer_file_name, reuses a stored file only when find_verified_installer
 * accepts it, and checks fresh downloads with verify_installer_bytes.
 */
#include "update/update_folder.h"

#include <system_error>

#include "base/crypto.h"
#include "base/hex.h"
#include "platform/installer_files.h"
#include "platform/platform.h"
#include "platform/protected_files.h"
#include "platform/windows_root.h"

namespace kivo::update {
namespace {

constexpr std::string_view kNoFolder = "A pasta protegida de atualização não foi encontrada.";
constexpr std::string_view kCannotCreate =
    "Não foi possível preparar a atualização. Abra o Kivo como administrador.";
constexpr std::string_view kCannotVerifyFolder = "Não foi possível verificar a pasta de atualização.";
constexpr std::string_view kRedirected = "A pasta de atualização não pode ser um redirecionamento.";
constexpr std::string_view kFailedVerification =
    "O arquivo da atualização não passou na verificação.";

// What the folders hold is started with the system's rights: a folder another user may change
// (its owner, or anyone its rights let write) could swap the installer between its check and its
// start, so it is refused whoever made it.
Result<void> require_system_folder(const std::filesystem::path& folder) {
  if (auto ok = reject_update_folder_links(folder); !ok) return ok;
  const auto system_only = platform::folder_is_system_only(folder);
  if (!system_only || !*system_only) return error_from_static(kCannotVerifyFolder);
  return {};
}

Result<void> make_one_folder(const std::filesystem::path& folder) {
  std::error_code error;
  const bool created = std::filesystem::create_directory(folder, error);
  // An existing folder is not an error here; it is not re-permissioned, but require_system_folder
  // below judges it just like a new one.
  if (error && error != std::errc::file_exists) return error_from_static(kCannotCreate);
  if (created) {
    // The process's file-creation mask must not leave it writable by the group.
    std::filesystem::permissions(folder, std::filesystem::perms(0755),
                                 std::filesystem::perm_options::replace, error);
    if (error) return error_from_static(kCannotCreate);
  }
  return require_system_folder(folder);
}

}  // namespace

Result<std::filesystem::path> update_folder() {
  const auto* root = platform::current().windows_root;
  const auto program_files = root == nullptr ? std::nullopt : root->program_files_x64();
  if (!program_files || program_files->empty()) return error_from_static(kNoFolder);
  // Program Files itself is checked first, so nothing is created inside a folder that fails the
  // test. For example, a root of C:\Program Files gives C:\Program Files\Kivo USB\Updates.
  if (auto ok = require_system_folder(*program_files); !ok) return std::unexpected(ok.error());
  const auto product = *program_files / "Kivo USB";
  if (auto ok = make_one_folder(product); !ok) return std::unexpected(ok.error());
  const auto updates = product / "Updates";
  if (auto ok = make_one_folder(updates); !ok) return std::unexpected(ok.error());
  return updates;
}

Result<void> reject_update_folder_links(const std::filesystem::path& path) {
  const auto state = platform::item_state(path);
  // A state that cannot be read and a missing path give the same sentence, so callers cannot tell
  // the two apart.
  if (!state || *state == platform::ItemState::missing) return error_from_static(kCannotVerifyFolder);
  if (*state == platform::ItemState::redirected) return error_from_static(kRedirected);
  return {};
}

Result<void> verify_installer_bytes(std::span<const std::uint8_t> bytes, const Artifact& artifact) {
  // The cheap size test runs first. The hash is then compared as text, so it matches only the
  // lower-case digits the manifest carries.
  if (bytes.size() != artifact.bytes) return error_from_static(kFailedVerification);
  if (base::hex_lower(base::sha256(bytes)) != artifact.sha256) {
    return error_from_static(kFailedVerification);
  }
  // The size guard keeps both byte reads in range when the artifact declares fewer than two bytes.
  if (bytes.size() < 2 || bytes[0] != 'M' || bytes[1] != 'Z') {
    return error_from_static(kFailedVerification);
  }
  return {};
}

bool find_verified_installer(const std::filesystem::path& path, const Artifact& artifact) {
  if (!reject_update_folder_links(path)) return false;
  const auto file = platform::open_file_for_reading(path);
  if (!file) return false;
  // Type, rights and size come from the open handle rather than from the path, and the size is
  // compared before anything is read.
  const auto info = platform::open_file_info(*file);
  // A file someone else may rewrite could change between its check and its start: it is
  // downloaded anew and set aside.
  if (!info || !info->regular || !info->system_only || info->size != artifact.bytes) return false;
  // Reading up to one byte past the largest size means a file that grew after the size test yields
  // too many bytes and fails the length check.
  const auto bytes = platform::read_file_start(*file, kInstallerReadLimit);
  return bytes && verify_installer_bytes(*bytes, artifact).has_value();
}

std::string installer_file_name(std::string_view edition, std::string_view version,
                                const Artifact& artifact) {
  std::string name = "Kivo-";
  name.append(edition).append("-").append(version).append("-");
  // The digest prefix gives two artifacts of one version different names, for example
  // Kivo-client-1.2.3-0123456789abcdef.exe.
  name.append(std::string_view(artifact.sha256).substr(0, 16)).append(".exe");
  return name;
}

}  // namespace kivo::update
