// The file operations of the program's protected stores: looking at a path without following
// links, a folder only the current user may enter, a new file written and flushed to the disk,
// a rename that replaces the old file, and a bounded read of a file that must not be a link.
// For private folders made part by part (the tunnel configurations): opening and creating a
// folder chain without following links, replacing a file inside an open folder, and removing a
// file or an empty folder without following links.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>

#include "base/secret.h"
#include "platform/os_error.h"
#include "platform/unique_fd.h"

namespace kivo::platform {

enum class ItemState {
  missing,     // nothing at that path
  present,     // a file, folder or other item that is not a link
  redirected,  // a symbolic link (or anything else that sends the path elsewhere)
};

// What is at path, without following it.
OsResult<ItemState> item_state(const std::filesystem::path& path);

// Makes folder reachable only by the current user. It must be a folder (not a link) owned by
// the current user; its permissions become owner-only (0700). Fails otherwise.
OsResult<void> restrict_folder_to_user(const std::filesystem::path& folder);

// Creates file with owner-only permissions, failing when anything (a link included) is already
// there; writes every byte and flushes them to the disk before closing.
OsResult<void> write_new_file_flushed(const std::filesystem::path& file,
                                      std::span<const std::uint8_t> bytes);

// Renames from to to, replacing the file at to in one step; then flushes the folder's entry
// (a failure of that flush is ignored: the rename itself has happened).
OsResult<void> rename_replacing(const std::filesystem::path& from,
                                const std::filesystem::path& to);

enum class ReadFault {
  missing,    // no file at that path
  too_large,  // the file holds more than max_size bytes
  failed,     // a link, not a regular file, or any failure to open or read
};

// The bytes of the regular file at path (not a link), when it holds at most max_size bytes.
// Reading stops after max_size + 1 bytes, so a file that grew while open comes back one byte
// over the size for the caller to refuse.
std::expected<base::Secret, ReadFault> read_protected_file(const std::filesystem::path& path,
                                                           std::size_t max_size);

// Opens the local application data folder local (an absolute path), the one way in for every
// writer of the program's own files. A missing folder is made owner only (0700), with any missing
// folder above it: a fresh account may not have its data folder yet, and under elevation the
// per-user folder is made on first use by whichever writer comes first. The folder must belong
// to the process's effective user and be closed to others' writing (group or others running as
// root, others otherwise), and its parent may be changed only by that user or root, or be
// sticky; anything else fails with EPERM and is used as it is by nobody. Running as root, no
// part of the path is followed when it is a link (ELOOP or ENOTDIR): root's files must not land
// where a link another user made points. A user's own session resolves the path as the system
// does, since it only reaches what that user may reach anyway. Root makes a missing folder only
// inside one of its own that nobody else may write to (no group or others' write); anywhere
// else, such as a user's home that a kept HOME leads to, it fails with EPERM having made nothing.
OsResult<UniqueFd> open_local_data_folder(const std::filesystem::path& local);

// Opens the folder base/relative, creating each missing folder of relative on the way (owner
// only). base is the local application data folder, opened and checked by
// open_local_data_folder; below it nothing is followed: every part of relative is opened as it
// is, a link there fails (ELOOP or ENOTDIR), and every part must be a folder owned by the
// current user (EPERM otherwise). relative holds plain names only (EINVAL for an absolute path,
// "." or "..").
OsResult<UniqueFd> open_private_folder(const std::filesystem::path& base,
                                       const std::filesystem::path& relative);

// Writes bytes as the file name inside the open folder, replacing an older entry of that name:
// the old entry is removed (a link is removed, never followed), the new file is created with
// owner-only permissions and exclusive create before any byte is written, then written and
// flushed. A failure after the creation removes the new file.
OsResult<void> replace_file_in_folder(const UniqueFd& folder, std::string_view name,
                                      std::span<const std::uint8_t> bytes);

// Removes the regular file at path: true when one was removed, false when none is there (a link
// or anything else that is not a regular file is left alone).
OsResult<bool> remove_regular_file(const std::filesystem::path& path);

// Removes the folder at path when it is empty; a link in its place is not followed (ENOTDIR).
OsResult<void> remove_empty_folder(const std::filesystem::path& path);

}  // namespace kivo::platform
