/*
 * Reports whether a service is installed, being removed or absent by reading its record file in
 * the services folder under the Windows root. Each open is relative to the previous descriptor.
 * Both the folder and the record must be owned by root and not writable by group or others before
 * their content counts.
 */
#include "platform/linux/service_control_linux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>

#include "platform/unique_fd.h"

namespace kivo::platform {
namespace {

constexpr std::string_view marked_word = "marked_for_deletion";

// A name the manager could hold as one entry of its folder.
bool valid_service_name(std::string_view name) {
  return !name.empty() && name.size() <= 256 && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

bool written_by_root_only(const struct stat& st) {
  return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

std::expected<ServiceState, ServiceQueryFault> WindowsRootServices::service_state(
    std::string_view name) const {
  if (root_.empty()) return std::unexpected(ServiceQueryFault::manager_unavailable);
  const UniqueFd root(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) return std::unexpected(ServiceQueryFault::manager_unavailable);
  // The root is opened before the name is checked, so a missing root reports manager_unavailable
  // even for an invalid name.
  if (!valid_service_name(name)) return std::unexpected(ServiceQueryFault::query_failed);

  const UniqueFd folder(
      ::openat(root.get(), "services", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) {
    // A missing folder or record is a definite absence; a link in either place fails O_NOFOLLOW
    // and becomes an error instead.
    if (errno == ENOENT) return ServiceState::absent;
    return std::unexpected(ServiceQueryFault::manager_unavailable);
  }
  struct stat st {};
  if (::fstat(folder.get(), &st) != 0 || !written_by_root_only(st)) {
    return std::unexpected(ServiceQueryFault::manager_unavailable);
  }

  // Non-blocking, so a FIFO in place of a record cannot stall the query.
  const std::string entry(name);
  const UniqueFd record(::openat(folder.get(), entry.c_str(),
                                 O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!record) {
    if (errno == ENOENT) return ServiceState::absent;
    return std::unexpected(ServiceQueryFault::query_failed);
  }
  if (::fstat(record.get(), &st) != 0 || !S_ISREG(st.st_mode) || !written_by_root_only(st)) {
    return std::unexpected(ServiceQueryFault::query_failed);
  }
  // One byte more than the marker is read, enough to see whether the marker fills its first line.
  // The marker alone, or followed by a line feed, means marked; the marker followed by any other
  // character, or an empty file, means present.
  std::array<char, marked_word.size() + 1> head{};
  std::size_t got = 0;
  while (got < head.size()) {
    const ssize_t n = ::read(record.get(), head.data() + got, head.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(ServiceQueryFault::query_failed);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  const std::string_view first(head.data(), got);
  const bool marked = first.starts_with(marked_word) &&
                      (first.size() == marked_word.size() || first[marked_word.size()] == '\n');
  return marked ? ServiceState::marked_for_deletion : ServiceState::present;
}

}  // namespace kivo::platform
