// The file operations of a file transfer's receive, done with whatever file identity the calling
// thread has (see normal_user.h): creating a fresh folder and files inside it that cannot already
// exist, flushing, and giving a finished file its name only when that name is still free. Files
// to send are opened with installer_files.h's open_file_for_reading and open_file_info.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/os_error.h"
#include "platform/unique_fd.h"

namespace kivo::platform {

// Creates folder and every missing parent (owner-only for the new ones); an existing folder is
// accepted.
OsResult<void> create_folder_chain(const std::filesystem::path& folder);

// Creates folder as a new folder (its parent must exist; an existing entry fails with EEXIST)
// and opens it without following a link put there in the meantime.
OsResult<UniqueFd> create_new_folder(const std::filesystem::path& folder);

// Creates name inside the open folder as a new owner-only file open for writing; anything
// already there, a link included, fails with EEXIST.
OsResult<UniqueFd> create_new_file_in(const UniqueFd& folder, std::string_view name);

// Flushes the file's bytes to the disk.
OsResult<void> flush_to_disk(const UniqueFd& file);

// Gives the entry from inside the open folder the name to, failing with EEXIST when to is
// already taken: an existing file is never replaced.
OsResult<void> rename_without_replacing(const UniqueFd& folder, std::string_view from,
                                        std::string_view to);

}  // namespace kivo::platform
