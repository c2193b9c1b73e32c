#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/linux/new_file.h"
#include "platform/protected_files.h"
#include "platform/unique_fd.h"

namespace kivo::platform {
namespace {

std::unexpected<OsError> last_error() { return std::unexpected(OsError{errno}); }

}  // namespace

OsResult<ItemState> item_state(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return ItemState::missing;
    return last_error();
  }
  return S_ISLNK(st.st_mode) ? ItemState::redirected : ItemState::present;
}

OsResult<void> restrict_folder_to_user(const std::filesystem::path& folder) {
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return last_error();
  struct stat st {};
  if (::fstat(dir.get(), &st) != 0) return last_error();
  if (st.st_uid != ::geteuid()) return std::unexpected(OsError{EPERM});
  if (::fchmod(dir.get(), 0700) != 0) return last_error();
  return {};
}

OsResult<void> write_new_file_flushed(const std::filesystem::path& file,
                                      std::span<const std::uint8_t> bytes) {
  return write_new_file_with_mode(file, bytes, 0600);
}

OsResult<void> write_new_file_with_mode(const std::filesystem::path& file,
                                        std::span<const std::uint8_t> bytes, mode_t mode) {
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd) return last_error();
  if (auto written = fd.write_all(std::as_bytes(bytes)); !written) return written;
  if (::fsync(fd.get()) != 0) return last_error();
  const int raw = fd.release();
  if (::close(raw) != 0 && errno != EINTR) return last_error();
  return {};
}

OsResult<void> rename_replacing(const std::filesystem::path& from,
                                const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
  UniqueFd dir(::open(to.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
  return {};
}

std::expected<base::Secret, ReadFault> read_protected_file(const std::filesystem::path& path,
                                                           std::size_t max_size) {
  // Not blocking: a FIFO put in the file's place must not stall the reader.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::unexpected(errno == ENOENT ? ReadFault::missing : ReadFault::failed);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
    return std::unexpected(ReadFault::failed);
  }
  if (static_cast<std::uint64_t>(st.st_size) > max_size) {
    return std::unexpected(ReadFault::too_large);
  }
  base::Secret content(max_size + 1);
  std::size_t got = 0;
  while (got < content.size()) {
    auto n = fd.read_some(std::as_writable_bytes(content.span().subspan(got)));
    if (!n) return std::unexpected(ReadFault::failed);
    if (*n == 0) break;
    got += *n;
  }
  content.resize(got);
  return content;
}

namespace {

constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The folder name inside parent, made owner-only when missing; it must be a folder (not a link)
// owned by the current user.
OsResult<UniqueFd> open_owned_folder(const UniqueFd& parent, const std::string& name) {
  if (::mkdirat(parent.get(), name.c_str(), 0700) != 0 && errno != EEXIST) return last_error();
  UniqueFd folder(::openat(parent.get(), name.c_str(), folder_flags));
  if (!folder) return last_error();
  struct stat st {};
  if (::fstat(folder.get(), &st) != 0) return last_error();
  if (st.st_uid != ::geteuid()) return std::unexpected(OsError{EPERM});
  return folder;
}

// Write bits that let someone other than the owner change a folder's entries. Root's folders
// admit no group either: a group's members could replace what root writes there.
mode_t foreign_write_bits() { return ::geteuid() == 0 ? (S_IWGRP | S_IWOTH) : S_IWOTH; }

// Whether root may make a folder inside parent: only inside one of root's own that nobody else
// may change. Elsewhere, as in a user's home reached through a HOME that root's session kept,
// the new folder would take the place of the user's own and hold root's files in it.
bool root_may_make_in(const UniqueFd& parent) {
  struct stat st {};
  return ::fstat(parent.get(), &st) == 0 && st.st_uid == 0 &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The absolute path's folder, each missing part made owner only; parent receives the folder
// that holds it. Root opens every part without following a link, and makes a missing one only
// where root_may_make_in allows, otherwise failing with EPERM before making anything.
OsResult<UniqueFd> walk_to_folder(const std::filesystem::path& path, UniqueFd& parent) {
  if (!path.is_absolute()) return std::unexpected(OsError{EINVAL});
  const bool root = ::geteuid() == 0;
  const int flags = root ? folder_flags : (folder_flags & ~O_NOFOLLOW);
  UniqueFd folder(::open("/", flags));
  if (!folder) return last_error();
  for (const auto& part : path.relative_path()) {
    const std::string name = part.string();
    if (name.empty() || name == ".") continue;
    if (name == "..") return std::unexpected(OsError{EINVAL});
    UniqueFd next(::openat(folder.get(), name.c_str(), flags));
    if (!next && errno == ENOENT) {
      if (root && !root_may_make_in(folder)) return std::unexpected(OsError{EPERM});
      if (::mkdirat(folder.get(), name.c_str(), 0700) != 0 && errno != EEXIST) return last_error();
      next.reset(::openat(folder.get(), name.c_str(), flags));
    }
    if (!next) return last_error();
    parent = std::move(folder);
    folder = std::move(next);
  }
  if (!parent) return std::unexpected(OsError{EINVAL});
  return folder;
}

}  // namespace

OsResult<UniqueFd> open_local_data_folder(const std::filesystem::path& local) {
  UniqueFd parent;
  auto folder = walk_to_folder(local, parent);
  if (!folder) return folder;
  struct stat own {};
  struct stat above {};
  if (::fstat(folder->get(), &own) != 0 || ::fstat(parent.get(), &above) != 0) return last_error();
  const bool own_safe = own.st_uid == ::geteuid() && (own.st_mode & foreign_write_bits()) == 0;
  const bool above_safe = (above.st_uid == ::geteuid() || above.st_uid == 0) &&
                          ((above.st_mode & foreign_write_bits()) == 0 ||
                           (above.st_mode & S_ISVTX) != 0);
  if (!own_safe || !above_safe) return std::unexpected(OsError{EPERM});
  return folder;
}

OsResult<UniqueFd> open_private_folder(const std::filesystem::path& base,
                                       const std::filesystem::path& relative) {
  if (relative.is_absolute() || relative.has_root_path()) return std::unexpected(OsError{EINVAL});
  auto opened = open_local_data_folder(base);
  if (!opened) return opened;
  UniqueFd folder = std::move(*opened);
  for (const auto& part : relative) {
    const std::string name = part.string();
    if (name.empty() || name == "." || name == "..") return std::unexpected(OsError{EINVAL});
    auto next = open_owned_folder(folder, name);
    if (!next) return std::unexpected(next.error());
    folder = std::move(*next);
  }
  return folder;
}

OsResult<void> replace_file_in_folder(const UniqueFd& folder, std::string_view name,
                                      std::span<const std::uint8_t> bytes) {
  const std::string entry(name);
  if (entry.empty() || entry == "." || entry == ".." || entry.find('/') != std::string::npos) {
    return std::unexpected(OsError{EINVAL});
  }
  if (::unlinkat(folder.get(), entry.c_str(), 0) != 0 && errno != ENOENT) return last_error();
  UniqueFd fd(::openat(folder.get(), entry.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return last_error();
  const auto written = [&]() -> OsResult<void> {
    if (auto all = fd.write_all(std::as_bytes(bytes)); !all) return all;
    if (::fsync(fd.get()) != 0) return last_error();
    const int raw = fd.release();
    if (::close(raw) != 0 && errno != EINTR) return last_error();
    return {};
  }();
  if (!written) {
    fd.reset();
    ::unlinkat(folder.get(), entry.c_str(), 0);
  }
  return written;
}

OsResult<bool> remove_regular_file(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    return last_error();
  }
  if (!S_ISREG(st.st_mode)) return false;
  if (::unlink(path.c_str()) != 0) {
    if (errno == ENOENT) return false;
    return last_error();
  }
  return true;
}

OsResult<void> remove_empty_folder(const std::filesystem::path& path) {
  if (::rmdir(path.c_str()) != 0) return last_error();
  return {};
}

}  // namespace kivo::platform
