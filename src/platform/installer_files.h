// The file operations of the update folder: an installer written new, flushed and startable by
// its owner; an installer opened for reading without following a link, so that what is checked
// and later started is one and the same open file; the bounded reads through that file; and
// whether only the system can change a folder or that file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "platform/os_error.h"
#include "platform/unique_fd.h"

namespace kivo::platform {

// Creates file (failing when anything, a link included, is there already) readable and
// startable by its owner only, writes every byte and flushes them to the disk before closing.
OsResult<void> write_new_program_file(const std::filesystem::path& file,
                                      std::span<const std::uint8_t> bytes);

// Opens the file at path for reading; a link at path is not followed (ELOOP).
OsResult<UniqueFd> open_file_for_reading(const std::filesystem::path& path);

struct OpenFileInfo {
  bool regular = false;  // a regular file (not a folder, device or pipe)
  std::uint64_t size = 0;
  bool system_only = false;  // owned by the system and writable by nobody else
};

// What the open file is, its size and its owner's rights now.
OsResult<OpenFileInfo> open_file_info(const UniqueFd& file);

// True when path itself (not followed) is a folder owned by the system that nobody else may
// write: then no one else can add, rename or remove anything in it.
OsResult<bool> folder_is_system_only(const std::filesystem::path& path);

// The file's bytes from its start, at most limit of them, read through the open file.
OsResult<std::vector<std::uint8_t>> read_file_start(const UniqueFd& file, std::size_t limit);

}  // namespace kivo::platform
