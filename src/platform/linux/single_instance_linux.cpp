/*
 * Keeps one running instance per key and lets later starts ask it to show itself. claim picks a
 * private folder and takes a non-blocking exclusive flock on a lock file there. On success it
 * binds a Unix socket beside the lock and returns a shared_ptr owning a HeldInstance, whose thread
 * calls on_show for one-byte requests from the same user. Destroying that HeldInstance stops the
 * thread, removes the socket file and then releases the lock.
 */
#include "platform/linux/single_instance_linux.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "platform/protected_files.h"
#include "platform/unique_fd.h"

namespace kivo::platform {

namespace {

namespace fs = std::filesystem;

// How long a connected peer may take to send its byte.
constexpr int request_read_ms = 1000;

// Holds the chosen folder both as a path, which the socket address needs, and as an open
// descriptor, through which the lock file and any stale socket are reached.
struct Place {
  fs::path path;
  UniqueFd folder;
};

// The runtime folder when it is a real folder of the effective user that nobody else may enter.
std::optional<Place> runtime_place(const fs::path& folder) {
  if (!folder.is_absolute()) return std::nullopt;
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!fd || ::fstat(fd.get(), &info) != 0) return std::nullopt;
  // The mask 077 rejects any group or other permission bit, so 0700 passes and 0750 does not.
  if (info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) return std::nullopt;
  return Place{folder, std::move(fd)};
}

std::optional<Place> private_place(const fs::path& local_app_data) {
  auto fd = open_private_folder(local_app_data, fs::path("KivoUSB") / "run");
  if (!fd) return std::nullopt;
  return Place{local_app_data / "KivoUSB" / "run", std::move(*fd)};
}

std::optional<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  // sun_path must hold the text and its terminating null, so a path as long as the field is
  // refused rather than cut short.
  if (text.size() >= sizeof(address.sun_path)) return std::nullopt;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

const sockaddr* as_sockaddr(const sockaddr_un& address) {
  return reinterpret_cast<const sockaddr*>(&address);
}

// Asks the holder to show itself: one byte, whether or not anybody listens.
void send_show_request(const sockaddr_un& address) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd || ::connect(fd.get(), as_sockaddr(address), sizeof address) != 0) return;
  // MSG_NOSIGNAL on the send keeps a holder that has already closed the connection from raising
  // SIGPIPE.
  const char byte = 1;
  (void)::send(fd.get(), &byte, 1, MSG_NOSIGNAL);
}

// The held lock, its listener and the thread that serves it.
class HeldInstance {
 public:
  HeldInstance(UniqueFd lock, UniqueFd listener, UniqueFd wake, fs::path socket_path,
               std::function<void()> on_show)
      : lock_(std::move(lock)),
        listener_(std::move(listener)),
        wake_(std::move(wake)),
        socket_path_(std::move(socket_path)),
        on_show_(std::move(on_show)) {
    // The thread starts only after every member that serve uses has been set.
    thread_ = std::thread([this] { serve(); });
  }
  HeldInstance(const HeldInstance&) = delete;
  HeldInstance& operator=(const HeldInstance&) = delete;
  ~HeldInstance() {
    const std::uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
    thread_.join();
    // Still under the lock: the next holder finds no socket file of ours.
    ::unlink(socket_path_.c_str());
  }

 private:
  void serve() {
    for (;;) {
      pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Any event on the wake descriptor ends serving, and it is checked before pending
      // connections so that a stop is not delayed by them.
      if (fds[1].revents != 0) return;
      if ((fds[0].revents & POLLIN) != 0) {
        answer(UniqueFd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC)));
      }
    }
  }

  // Runs on the serving thread, so on_show runs there too. A peer that sends nothing holds up the
  // loop, and the destructor's join, for up to request_read_ms.
  void answer(UniqueFd peer) {
    if (!peer) return;
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(peer.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
        credentials.uid != ::geteuid()) {
      return;  // another user's request is closed unread
    }
    pollfd readable{peer.get(), POLLIN, 0};
    char byte = 0;
    // Any single byte counts; its value is never looked at.
    if (::poll(&readable, 1, request_read_ms) == 1 && ::recv(peer.get(), &byte, 1, 0) == 1) {
      on_show_();
    }
  }

  UniqueFd lock_;
  UniqueFd listener_;
  UniqueFd wake_;
  fs::path socket_path_;
  std::function<void()> on_show_;
  std::thread thread_;
};

}  // namespace

LinuxInstanceLocks::LinuxInstanceLocks(const KnownFolders* folders) : folders_(folders) {}

LinuxInstanceLocks::LinuxInstanceLocks(std::optional<fs::path> runtime_folder,
                                       std::optional<fs::path> local_app_data)
    : fixed_(true),
      runtime_folder_(std::move(runtime_folder)),
      local_app_data_(std::move(local_app_data)) {}

std::expected<std::shared_ptr<void>, InstanceRefusal> LinuxInstanceLocks::claim(
    std::string_view key, std::function<void()> on_show) {
  std::optional<fs::path> runtime = runtime_folder_;
  std::optional<fs::path> local = local_app_data_;
  // The constructor taking folders reads XDG_RUNTIME_DIR and the local application data again at
  // every claim; the fixed form always uses the paths it was given.
  if (!fixed_) {
    if (const char* value = std::getenv("XDG_RUNTIME_DIR")) runtime = fs::path(value);
    local = folders_ != nullptr ? folders_->local_app_data() : std::nullopt;
  }
  std::optional<Place> place = runtime ? runtime_place(*runtime) : std::nullopt;
  // The private folder is tried only when there is no usable runtime folder.
  if (!place && local) place = private_place(*local);
  if (!place) return std::unexpected(InstanceRefusal::unavailable);

  const std::string lock_name = "Vimbo.Client." + std::string(key) + ".lock";
  const fs::path socket_path = place->path / ("Vimbo.Client.Resident.v1." + std::string(key) + ".sock");
  const auto address = socket_address(socket_path);
  if (!address) return std::unexpected(InstanceRefusal::unavailable);

  UniqueFd lock(::openat(place->folder.get(), lock_name.c_str(),
                         O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!lock) return std::unexpected(InstanceRefusal::unavailable);
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    // EWOULDBLOCK means another process holds the lock; any other flock failure counts as
    // unavailable, not as a second instance.
    if (errno != EWOULDBLOCK) return std::unexpected(InstanceRefusal::unavailable);
    send_show_request(*address);
    return std::unexpected(InstanceRefusal::another_instance);
  }

  // A socket file left by a holder that ended without cleaning up; only the lock holder may
  // take it away.
  const std::string socket_name = socket_path.filename().string();
  if (::unlinkat(place->folder.get(), socket_name.c_str(), 0) != 0 && errno != ENOENT) {
    return std::unexpected(InstanceRefusal::unavailable);
  }
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC));
  if (!listener || !wake || ::bind(listener.get(), as_sockaddr(*address), sizeof *address) != 0 ||
      ::listen(listener.get(), 4) != 0) {
    return std::unexpected(InstanceRefusal::unavailable);
  }
  // The claim is returned as shared_ptr<void>, so the caller keeps it only by keeping the pointer
  // alive.
  return std::shared_ptr<void>(std::make_shared<HeldInstance>(
      std::move(lock), std::move(listener), std::move(wake), socket_path, std::move(on_show)));
}

}  // namespace kivo::platform
