// Creating a new file on Linux with the given permissions: exclusive create without following a
// link, every byte written and flushed to the disk before it is closed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <span>

#include "platform/os_error.h"

namespace kivo::platform {

OsResult<void> write_new_file_with_mode(const std::filesystem::path& file,
                                        std::span<const std::uint8_t> bytes, mode_t mode);

}  // namespace kivo::platform
