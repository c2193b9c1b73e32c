/*
 * Serves registry value reads on Linux from two sources. One fixed value, the machine GUID, comes
 * from the machine id file, reformatted as a lowercase hyphenated GUID. Every other value is a
 * file reached by turning the key path into folders below the Windows root. read_machine_value
 * picks the source, value_file builds the path, read_value_file opens the file without following
 * links and caps the read, and value_texts splits the text before registry_value_bytes encodes it.
 */
#include "platform/linux/registry_linux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <utility>

#include "base/text.h"
#include "platform/unique_fd.h"

namespace kivo::platform {
namespace {

constexpr std::string_view machine_guid_key = "SOFTWARE\\Microsoft\\Cryptography";
constexpr std::string_view machine_guid_value = "MachineGuid";

using RegistryRead = std::expected<std::vector<std::uint8_t>, std::uint32_t>;

// A part may become one path component only if it is non-empty, is not . or .., and holds neither
// a slash nor a null byte. The two-character view is needed so that the null byte is part of the
// search set.
bool valid_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

// registry/HKLM/<key parts>/<value>, or nothing when a part cannot be a file name.
std::optional<std::filesystem::path> value_file(const std::filesystem::path& windows_root,
                                                std::string_view key_path,
                                                std::string_view value_name) {
  // Each backslash-separated part becomes one folder: key A\B with value V gives
  // <root>/registry/HKLM/A/B/V, and an empty key gives <root>/registry/HKLM/V. An empty part, as
  // in A\\B, fails valid_name.
  std::filesystem::path file = windows_root / "registry" / "HKLM";
  while (!key_path.empty()) {
    const std::size_t separator = key_path.find('\\');
    const std::string_view part = key_path.substr(0, separator);
    if (!valid_name(part)) return std::nullopt;
    file /= std::string(part);
    if (separator == std::string_view::npos) break;
    key_path.remove_prefix(separator + 1);
    // A trailing backslash, as in A\B\, leaves nothing after the last separator and is rejected
    // rather than ignored.
    if (key_path.empty()) return std::nullopt;
  }
  if (!valid_name(value_name)) return std::nullopt;
  return file / std::string(value_name);
}

// Missing path components map to not found. Every other errno maps to access denied, including
// ELOOP, which O_NOFOLLOW gives when the file is a link.
std::uint32_t error_of_errno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
      return registry_error_file_not_found;
    default:
      return registry_error_access_denied;
  }
}

// The file's bytes, at most limit of them (more_data beyond); with require_root_owner the file
// must be a regular file only root may change.
std::expected<std::string, std::uint32_t> read_value_file(const std::filesystem::path& path,
                                                          std::size_t limit,
                                                          bool require_root_owner) {
  // Non-blocking, so a FIFO put in place of the file cannot stall the open.
  const UniqueFd fd(
      ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK));
  if (!fd) return std::unexpected(error_of_errno(errno));
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(registry_error_access_denied);
  // A directory opens fine read-only, so it is caught here and reported as not found, the same as
  // a value that does not exist.
  if (S_ISDIR(st.st_mode)) return std::unexpected(registry_error_file_not_found);
  if (!S_ISREG(st.st_mode)) return std::unexpected(registry_error_access_denied);
  if (require_root_owner && (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)) {
    return std::unexpected(registry_error_access_denied);
  }
  std::string content;
  std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(registry_error_access_denied);
    }
    if (got == 0) return content;
    content.append(buffer.data(), static_cast<std::size_t>(got));
    // Reading stops as soon as the total passes limit, so at most one buffer beyond limit is ever
    // held; exactly limit bytes still succeed.
    if (content.size() > limit) return std::unexpected(registry_error_more_data);
  }
}

RegistryRead encoded(std::vector<std::string> texts, RegistryValueType type,
                     std::size_t max_bytes) {
  auto bytes = registry_value_bytes(texts, type);
  if (!bytes) return std::unexpected(registry_error_invalid_data);
  if (bytes->size() > max_bytes) return std::unexpected(registry_error_more_data);
  return std::move(*bytes);
}

RegistryRead read_machine_guid(const std::filesystem::path& machine_id_file,
                               RegistryValueType type, std::size_t max_bytes) {
  if (type != RegistryValueType::string) return std::unexpected(registry_error_unsupported_type);
  // The machine id is readable by everyone and owned by the system; its shape is checked below.
  auto content = read_value_file(machine_id_file, 64, false);
  if (!content) return std::unexpected(content.error());
  const std::string_view id = base::trim_ascii_whitespace(*content);
  // The trimmed id must be exactly 32 hex digits, and uppercase is lowered. For example,
  // 0123456789ABCDEF0123456789abcdef becomes 01234567-89ab-cdef-0123-456789abcdef, with a hyphen
  // placed before digits 8, 12, 16 and 20.
  if (id.size() != 32 || id.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos) {
    return std::unexpected(registry_error_invalid_data);
  }
  std::string guid;
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) guid.push_back('-');
    const char c = id[i];
    guid.push_back(c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return encoded({std::move(guid)}, type, max_bytes);
}

std::vector<std::string> value_texts(std::string_view content, RegistryValueType type) {
  // Only one final line feed is dropped. As a multi-string, a\nb\n gives a and b, and a\n\nb keeps
  // its empty middle entry; as a string, x\n\n stays x\n. Empty content gives one empty string, or
  // no entries for a multi-string.
  if (content.ends_with('\n')) content.remove_suffix(1);
  if (type == RegistryValueType::string) return {std::string(content)};
  std::vector<std::string> lines;
  while (!content.empty()) {
    const std::size_t end = content.find('\n');
    lines.emplace_back(content.substr(0, end));
    content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
  }
  return lines;
}

}  // namespace

LinuxRegistry::LinuxRegistry(std::filesystem::path windows_root,
                             std::filesystem::path machine_id_file)
    : windows_root_(std::move(windows_root)), machine_id_file_(std::move(machine_id_file)) {}

std::expected<std::vector<std::uint8_t>, std::uint32_t> LinuxRegistry::read_machine_value(
    std::string_view key_path, std::string_view value_name, RegistryValueType type,
    std::size_t max_bytes) const {
  // Both names must match exactly, case included; any other spelling falls through to the file
  // lookup.
  if (key_path == machine_guid_key && value_name == machine_guid_value) {
    return read_machine_guid(machine_id_file_, type, max_bytes);
  }
  const auto file = value_file(windows_root_, key_path, value_name);
  if (!file) return std::unexpected(registry_error_file_not_found);
  // UTF-16 takes at least two bytes for every three of UTF-8, so a file of more than twice the
  // limit cannot fit.
  auto content = read_value_file(*file, 2 * max_bytes + 2, true);
  if (!content) return std::unexpected(content.error());
  // The byte limit is applied twice: loosely to the file size above, and exactly to the encoded
  // bytes inside encoded.
  return encoded(value_texts(*content, type), type, max_bytes);
}

}  // namespace kivo::platform
