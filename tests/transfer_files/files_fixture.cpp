/*
 * Provides the pieces the file-transfer tests share: a fake transfer operation that counts cancel
 * checks and caps its progress at the announced total, and a connected loopback socket pair with
 * read and write time-outs. It also provides a temporary world whose Downloads folder and desktop
 * user are installed into the global platform. FilesWorld starts with a fake desktop user whose
 * uid and gid, 1000, match the faked process's. use_real_user swaps in the Linux implementation
 * and hands Downloads to that user. Small helpers write, read and list files and make repeatable
 * pseudo-random bytes.
 */
#include "files_fixture.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "platform/platform.h"

namespace kivo::transfer {

using namespace std::chrono_literals;

Result<void> FakeOperation::check_cancelled() {
  // Counted on every call, cancelled or not.
  ++cancel_checks;
  if (cancelled.load()) return base::error_from_static("Transferência cancelada.");
  return {};
}

void FakeOperation::set_totals(std::uint64_t file_count, std::uint64_t total_bytes) {
  // Transferred restarts at zero, so a reused record reports only the new transfer.
  files = file_count;
  total = total_bytes;
  transferred = 0;
}

void FakeOperation::add_transferred(std::uint64_t bytes) {
  // Capped at total: with total 5 and transferred 4, adding 3 leaves 5.
  transferred = std::min<std::uint64_t>(total.load(), transferred.load() + bytes);
}

SocketPair connected_pair() {
  constexpr platform::Ipv4Number loopback = 0x7F000001;
  // Port 0 lets the system choose a free port, read back through port().
  auto listener = platform::TcpListener::bind(loopback, 0, 4);
  if (!listener) throw std::runtime_error("listen failed");
  auto sender = platform::TcpSocket::connect(loopback, loopback, listener->port(), 5000ms);
  if (!sender) throw std::runtime_error("connect failed");
  auto accepted = listener->accept();
  // Both a failed accept and an empty result throw.
  if (!accepted || !*accepted) throw std::runtime_error("accept failed");
  SocketPair pair{std::move(*sender), std::move((*accepted)->socket)};
  // Blocking with 5 s read and 3 s write limits, so a stalled test fails instead of hanging; the
  // setters' results are ignored.
  for (const auto* socket : {&pair.sender, &pair.receiver}) {
    (void)socket->set_blocking(true);
    (void)socket->set_receive_timeout(5000ms);
    (void)socket->set_send_timeout(3000ms);
  }
  return pair;
}

FilesWorld::FilesWorld() : platform_(test_support::TestClock::manual) {
  // Mode 0755 lets another desktop user, such as 65534 in the root tests, reach the folders below.
  std::filesystem::permissions(root(), std::filesystem::perms::owner_all |
                                           std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec |
                                           std::filesystem::perms::others_read |
                                           std::filesystem::perms::others_exec);
  std::filesystem::create_directories(downloads());
  platform_.folders().downloads_path = downloads();
  fake_user.process_uid = 1000;
  fake_user.process_gid = 1000;
  // The desktop user has the same uid and gid as the faked process, so by default no switch is
  // needed.
  fake_user.desktop = platform::FileUser{1000, 1000, {1000}, root()};
  // Installs the fake globally by address, so it must not be used after this world is destroyed.
  platform::current().normal_user = &fake_user;
}

FilesWorld::~FilesWorld() = default;

void FilesWorld::use_real_user(const std::string& desktop_uid) {
  account_ = std::make_unique<platform::LinuxUserAccount>(0, 0, desktop_uid, std::nullopt);
  real_user_ = std::make_unique<platform::LinuxNormalUser>(*account_);
  platform::current().normal_user = real_user_.get();
  // Downloads is handed to the desktop user so that user can create the base folder in it.
  if (const auto user = real_user_->desktop_user()) {
    if (::chown(downloads().c_str(), user->uid, user->gid) != 0) {
      throw std::runtime_error("chown failed");
    }
  }
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Checked after writing, so a failed open or short write throws.
  if (!out) throw std::runtime_error("write failed");
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string pattern_bytes(std::size_t size, std::uint8_t seed) {
  std::string bytes(size, '\0');
  // The seed is mixed first so nearby seeds start far apart; each byte is then the top 8 bits of
  // one linear congruential step.
  std::uint32_t state = seed * 2654435761u + 1;
  for (auto& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

std::vector<std::filesystem::path> entries_below(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> entries;
  std::error_code error;
  // The error_code overloads end the walk instead of throwing, so a missing folder lists as empty.
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    entries.push_back(it->path());
  }
  return entries;
}

}  // namespace kivo::transfer
