// What the file-transfer tests share: an operation record with a manual clock, a connected
// loopback pair, a platform whose desktop user is faked (or, as root, the real switch to uid
// 65534), and small file helpers.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/manual_clock.h"
#include "platform/linux/normal_user_linux.h"
#include "platform/tcp.h"
#include "support/fake_normal_user.h"
#include "support/temp_platform.h"
#include "transfer/file_bodies.h"

namespace kivo::transfer {

class FakeOperation final : public TransferOperation {
 public:
  Result<void> check_cancelled() override;
  void set_totals(std::uint64_t files, std::uint64_t total_bytes) override;
  void add_transferred(std::uint64_t bytes) override;
  std::uint32_t requested_bitrate_kbps() override { return bitrate_kbps.load(); }
  base::Clock& clock() override { return manual_clock; }

  base::ManualClock manual_clock;
  std::atomic<bool> cancelled{false};
  std::atomic<std::uint32_t> bitrate_kbps{6000};
  std::atomic<std::uint64_t> files{0};
  std::atomic<std::uint64_t> total{0};
  std::atomic<std::uint64_t> transferred{0};
  std::atomic<int> cancel_checks{0};
};

struct SocketPair {
  platform::TcpSocket sender;
  platform::TcpSocket receiver;
};

// Two connected loopback ends with the data channel's time-outs (read 5 s, write 3 s).
SocketPair connected_pair();

// A temporary folder the desktop user of the tests can reach (mode 0755), removed at the end,
// with the platform's known folders and desktop-user facility installed over it.
class FilesWorld {
 public:
  FilesWorld();
  ~FilesWorld();

  const std::filesystem::path& root() const { return platform_.root(); }
  std::filesystem::path downloads() const { return root() / "Downloads"; }
  std::filesystem::path base_folder() const { return downloads() / "Vimbo"; }
  // Uses the real Linux switch with desktop user uid instead of the fake (tests run as root).
  void use_real_user(const std::string& desktop_uid);

  test_support::FakeNormalUser fake_user;

 private:
  test_support::TempPlatform platform_;
  std::unique_ptr<platform::LinuxUserAccount> account_;
  std::unique_ptr<platform::LinuxNormalUser> real_user_;
};

void write_file(const std::filesystem::path& path, const std::string& bytes);
std::string read_file(const std::filesystem::path& path);
// Deterministic bytes of a given size.
std::string pattern_bytes(std::size_t size, std::uint8_t seed);
// Every entry below folder, recursively.
std::vector<std::filesystem::path> entries_below(const std::filesystem::path& folder);

}  // namespace kivo::transfer
