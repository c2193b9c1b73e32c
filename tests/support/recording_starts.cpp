/*
 * Stands in for process starting: each detached start copies the whole file behind the descriptor
 * with its name and arguments into starts, then reports success or the preset error number.
 */
#include "support/recording_starts.h"

#include <unistd.h>

#include <cerrno>

namespace kivo::test_support {

platform::OsResult<std::unique_ptr<platform::ChildProcess>> RecordingStarts::spawn(
    const platform::SpawnRequest& /*request*/) {
  return std::unexpected(platform::OsError{ENOSYS});
}

platform::OsResult<void> RecordingStarts::start_detached(const platform::UniqueFd& file,
                                                         const std::string& name,
                                                         const std::vector<std::string>& arguments,
                                                         std::vector<std::string> /*environment*/) {
  std::string bytes;
  char buffer[65536];
  // pread from offset zero reads the file from its start, whatever the descriptor's own offset,
  // and leaves that offset unmoved; it stops at end of file or on a read error.
  for (off_t at = 0;;) {
    const auto got = ::pread(file.get(), buffer, sizeof buffer, at);
    if (got <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
    at += got;
  }
  // Recorded before the error check, so a failed start is listed too.
  starts.push_back({std::move(bytes), name, arguments});
  if (error != 0) return std::unexpected(platform::OsError{error});
  return {};
}

}  // namespace kivo::test_support
