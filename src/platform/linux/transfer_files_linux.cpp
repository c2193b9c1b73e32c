/*
 * Creates folders and files with owner-only modes (0700 folders, 0600 files), flushes a file to
 * disk and renames inside one folder without overwriting, reporting each failure as the errno of
 * the failing call. create_new_folder returns a descriptor of a folder it has just made, and
 * create_new_file_in and rename_without_replacing work relative to such a descriptor.
 */
#include <cerrno>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/transfer_files.h"

namespace kivo::platform {
namespace {

std::unexpected<OsError> last_error() { return std::unexpected(OsError{errno}); }

}  // namespace

OsResult<void> create_folder_chain(const std::filesystem::path& folder) {
  std::filesystem::path partial;
  // For /a/b the loop tries /, /a and /a/b in turn and accepts parts that already exist, so the
  // stat below must still confirm that the last part is a folder and not a file.
  for (const auto& part : folder) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return last_error();
  }
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return last_error();
  if (!S_ISDIR(st.st_mode)) return std::unexpected(OsError{ENOTDIR});
  return {};
}

OsResult<UniqueFd> create_new_folder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0) return last_error();
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return last_error();
  return fd;
}

OsResult<UniqueFd> create_new_file_in(const UniqueFd& folder, std::string_view name) {
  const std::string text(name);
  UniqueFd fd(::openat(folder.get(), text.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
  if (!fd) return last_error();
  return fd;
}

OsResult<void> flush_to_disk(const UniqueFd& file) {
  if (::fsync(file.get()) != 0) return last_error();
  return {};
}

OsResult<void> rename_without_replacing(const UniqueFd& folder, std::string_view from,
                                        std::string_view to) {
  const std::string old_name(from);
  const std::string new_name(to);
  if (::renameat2(folder.get(), old_name.c_str(), folder.get(), new_name.c_str(),
                  RENAME_NOREPLACE) == 0) {
    return {};
  }
  // Only EINVAL or ENOSYS leads to the link fallback; any other error, such as EEXIST for a taken
  // name, is returned.
  if (errno != EINVAL && errno != ENOSYS) return last_error();
  // A file system without that rename: a hard link also fails when the name is taken.
  if (::linkat(folder.get(), old_name.c_str(), folder.get(), new_name.c_str(), 0) != 0) {
    return last_error();
  }
  ::unlinkat(folder.get(), old_name.c_str(), 0);
  return {};
}

}  // namespace kivo::platform
