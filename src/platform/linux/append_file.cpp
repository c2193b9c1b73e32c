#include "platform/append_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <span>

namespace kivo::platform {
namespace {

std::unexpected<OsError> failure(int code) { return std::unexpected(OsError{code}); }

// A plain entry name of the folder: never empty, ".", ".." or a path.
OsResult<std::string> entry_name(std::string_view name) {
  std::string entry(name);
  if (entry.empty() || entry == "." || entry == ".." || entry.find('/') != std::string::npos ||
      entry.find('\0') != std::string::npos) {
    return failure(EINVAL);
  }
  return entry;
}

// Opens the entry without following a link and without waiting on a FIFO, and makes sure it is
// a regular file before anything is read or written.
OsResult<UniqueFd> open_regular(const UniqueFd& folder, std::string_view name, int flags) {
  auto entry = entry_name(name);
  if (!entry) return std::unexpected(entry.error());
  UniqueFd fd(::openat(folder.get(), entry->c_str(),
                       flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600));
  if (!fd) return failure(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return failure(errno);
  if (!S_ISREG(st.st_mode)) return failure(EINVAL);
  return fd;
}

}  // namespace

OsResult<std::optional<std::uintmax_t>> file_size_in(const UniqueFd& folder,
                                                     std::string_view name) {
  auto entry = entry_name(name);
  if (!entry) return std::unexpected(entry.error());
  struct stat st {};
  if (::fstatat(folder.get(), entry->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return failure(errno);
  }
  if (!S_ISREG(st.st_mode)) return failure(EINVAL);
  return static_cast<std::uintmax_t>(st.st_size);
}

OsResult<void> rename_in(const UniqueFd& folder, std::string_view from, std::string_view to) {
  auto source = entry_name(from);
  if (!source) return std::unexpected(source.error());
  auto target = entry_name(to);
  if (!target) return std::unexpected(target.error());
  if (::renameat(folder.get(), source->c_str(), folder.get(), target->c_str()) != 0) {
    return failure(errno);
  }
  return {};
}

OsResult<void> remove_in(const UniqueFd& folder, std::string_view name) {
  auto entry = entry_name(name);
  if (!entry) return std::unexpected(entry.error());
  if (::unlinkat(folder.get(), entry->c_str(), 0) != 0 && errno != ENOENT) return failure(errno);
  return {};
}

OsResult<void> append_to_file(const UniqueFd& folder, std::string_view name,
                              std::string_view bytes) {
  auto fd = open_regular(folder, name, O_WRONLY | O_APPEND | O_CREAT);
  if (!fd) return std::unexpected(fd.error());
  return fd->write_all(std::as_bytes(std::span(bytes.data(), bytes.size())));
}

OsResult<std::optional<std::string>> read_file_start(const UniqueFd& folder, std::string_view name,
                                                     std::size_t limit) {
  auto fd = open_regular(folder, name, O_RDONLY);
  if (!fd) {
    if (fd.error().code == ENOENT) return std::nullopt;
    return std::unexpected(fd.error());
  }
  std::string bytes(limit, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    auto n = fd->read_some(std::as_writable_bytes(std::span(bytes).subspan(got)));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    got += *n;
  }
  bytes.resize(got);
  return bytes;
}

}  // namespace kivo::platform
