/*
 * Encodes USB/IP device-list replies big-endian and serves them from a thread on port 3240. The
 * constructor binds a non-blocking listener and starts run(), which polls accept until the
 * destructor sets stopping_ and joins. Each connection's 8-byte request is logged under mutex_.
 * The connection then gets reply_, or is kept in held_ while stall_ is set until release() writes
 * the current reply_ to each held connection.
 */
#include "support/usbip_devlist_peer.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace kivo::test_support {
namespace {

void put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

}  // namespace

// Twelve bytes; devlist_header(2) gives 01 11 00 05, four zero status bytes, then 00 00 00 02.
std::vector<std::uint8_t> devlist_header(std::uint32_t count, std::uint16_t version,
                                         std::uint32_t status) {
  std::vector<std::uint8_t> out;
  put16(out, version);
  put16(out, 0x0005);
  put32(out, status);
  put32(out, count);
  return out;
}

std::vector<std::uint8_t> devlist_device(const UsbipDeviceSpec& device) {
  // 256 zero bytes of path, then the bus id in a zeroed 32-byte field, cut at 32 bytes.
  std::vector<std::uint8_t> out(256, 0);  // path
  std::vector<std::uint8_t> bus(32, 0);
  std::copy(device.bus_id.begin(), device.bus_id.begin() + std::min<std::size_t>(32, device.bus_id.size()),
            bus.begin());
  out.insert(out.end(), bus.begin(), bus.end());
  put32(out, 1);  // bus number
  put32(out, 2);  // device number
  put32(out, device.speed);
  put16(out, device.vid);
  put16(out, device.pid);
  put16(out, 0x0100);  // bcdDevice
  out.push_back(device.device_class);
  out.push_back(0);  // subclass
  out.push_back(0);  // protocol
  out.push_back(1);  // configuration value
  out.push_back(1);  // configurations
  // The interface count is one byte; each interface adds its three bytes plus a zero pad, so two
  // interfaces add 8 bytes after the 312.
  out.push_back(static_cast<std::uint8_t>(device.interfaces.size()));
  for (const auto& entry : device.interfaces) {
    out.insert(out.end(), entry.begin(), entry.end());
    out.push_back(0);
  }
  return out;
}

std::vector<std::uint8_t> devlist_reply(const std::vector<UsbipDeviceSpec>& devices) {
  std::vector<std::uint8_t> out = devlist_header(static_cast<std::uint32_t>(devices.size()));
  for (const auto& device : devices) {
    const auto record = devlist_device(device);
    out.insert(out.end(), record.begin(), record.end());
  }
  return out;
}

UsbipDevlistPeer::UsbipDevlistPeer(platform::Ipv4Number address) {
  auto bound = platform::TcpListener::bind(address, 3240, 16);
  if (!bound) throw std::runtime_error("cannot listen for the USB/IP peer");
  listener_ = std::move(*bound);
  (void)listener_.set_blocking(false);
  thread_ = std::thread([this] { run(); });
}

UsbipDevlistPeer::~UsbipDevlistPeer() {
  stopping_ = true;
  thread_.join();
}

void UsbipDevlistPeer::answer(std::vector<std::uint8_t> bytes, bool stall) {
  std::lock_guard lock(mutex_);
  reply_ = std::move(bytes);
  stall_ = stall;
}

void UsbipDevlistPeer::release() {
  std::lock_guard lock(mutex_);
  for (const platform::TcpSocket& socket : held_) {
    (void)socket.write_all(std::span<const std::uint8_t>(reply_));
  }
  held_.clear();
}

std::vector<std::vector<std::uint8_t>> UsbipDevlistPeer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void UsbipDevlistPeer::run() {
  while (!stopping_) {
    auto accepted = listener_.accept();
    // With nothing pending, the 5 ms sleep bounds how long the destructor waits for the join.
    if (!accepted || !*accepted) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    ++connections_;
    platform::TcpSocket socket = std::move((*accepted)->socket);
    (void)socket.set_blocking(true);
    (void)socket.set_receive_timeout(std::chrono::milliseconds(2000));
    (void)socket.set_send_timeout(std::chrono::milliseconds(2000));
    std::vector<std::uint8_t> request(8);
    // A peer sending under 8 bytes within 2 s is counted in connections_ but never reaches
    // requests_.
    if (!socket.read_exact(std::span(request))) continue;
    // The lock is held through the write, so answer() and release() wait for it; a socket not held
    // is closed at the end of the iteration.
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    if (stall_) {
      held_.push_back(std::move(socket));
      continue;
    }
    (void)socket.write_all(std::span<const std::uint8_t>(reply_));
  }
}

}  // namespace kivo::test_support
