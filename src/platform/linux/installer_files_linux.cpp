/*
 * File helpers for installing on Linux: writing new program files, opening files to read without
 * following a final link or blocking, and reporting a file's type, size and whether only root can
 * write it. They also read a file's start in growing chunks. Failures come back as the errno of
 * the failing call.
 */
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/installer_files.h"
#include "platform/linux/new_file.h"

namespace kivo::platform {
namespace {

// Must run right after the failing call, before anything else can change errno.
std::unexpected<OsError> last_error() { return std::unexpected(OsError{errno}); }

// Owned by root and writable by nobody else.
bool root_only_writable(const struct stat& st) {
  // Group and other write bits are both clear; the owner's own bits do not matter.
  return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

OsResult<void> write_new_program_file(const std::filesystem::path& file,
                                      std::span<const std::uint8_t> bytes) {
  // 0700: the owner may read, write and run the file; group and others get nothing.
  return write_new_file_with_mode(file, bytes, 0700);
}

OsResult<UniqueFd> open_file_for_reading(const std::filesystem::path& path) {
  // Not blocking: a pipe put in the file's place must not stall the reader.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return last_error();
  return fd;
}

OsResult<OpenFileInfo> open_file_info(const UniqueFd& file) {
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return last_error();
  return OpenFileInfo{S_ISREG(st.st_mode),
                      st.st_size < 0 ? 0U : static_cast<std::uint64_t>(st.st_size),
                      root_only_writable(st)};
}

OsResult<bool> folder_is_system_only(const std::filesystem::path& path) {
  struct stat st {};
  // lstat, so a link to a folder is not a folder and gives false.
  if (::lstat(path.c_str(), &st) != 0) return last_error();
  return S_ISDIR(st.st_mode) && root_only_writable(st);
}

OsResult<std::vector<std::uint8_t>> read_file_start(const UniqueFd& file, std::size_t limit) {
  std::vector<std::uint8_t> bytes;
  // Chunks start at 64 KiB and double up to 8 MiB. Example: a limit of 200 KiB reads 64 KiB, then
  // 128 KiB, then the 8 KiB left.
  std::size_t capacity = 64 * 1024;
  while (bytes.size() < limit) {
    const std::size_t want = std::min(capacity, limit - bytes.size());
    const std::size_t at = bytes.size();
    bytes.resize(at + want);
    // Reads at the offset of the bytes kept so far, so a short read simply continues where it
    // stopped.
    const auto got = ::pread(file.get(), bytes.data() + at, want, static_cast<off_t>(at));
    if (got < 0) {
      // Interrupted before reading: drop the unused room and try again.
      if (errno == EINTR) {
        bytes.resize(at);
        continue;
      }
      return last_error();
    }
    bytes.resize(at + static_cast<std::size_t>(got));
    // End of file before the limit, so the result is shorter than the limit.
    if (got == 0) break;
    capacity = std::min<std::size_t>(capacity * 2, 8 * 1024 * 1024);
  }
  return bytes;
}

}  // namespace kivo::platform
