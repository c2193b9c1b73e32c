// A USB/IP server's device-list side for the tests, written from the published OP_REQ_DEVLIST /
// OP_REP_DEVLIST layout (version 0x0111, big-endian): it listens on one address's port 3240,
// reads each connection's 8-byte request and answers with the bytes the test set, then closes the
// connection, or keeps it open without a word.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/tcp.h"

namespace kivo::test_support {

struct UsbipDeviceSpec {
  std::string bus_id;
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
  std::uint8_t device_class = 0;
  std::uint32_t speed = 3;
  std::vector<std::array<std::uint8_t, 3>> interfaces;  // class, subclass, protocol
};

// The reply header: version, reply code, status and the number of devices.
std::vector<std::uint8_t> devlist_header(std::uint32_t count, std::uint16_t version = 0x0111,
                                         std::uint32_t status = 0);
// One device record (312 bytes, the bus id NUL-terminated) and its interface records.
std::vector<std::uint8_t> devlist_device(const UsbipDeviceSpec& device);
// A whole reply of these devices.
std::vector<std::uint8_t> devlist_reply(const std::vector<UsbipDeviceSpec>& devices);

class UsbipDevlistPeer {
 public:
  // Listens on address:3240 (an address of the test's own namespace).
  explicit UsbipDevlistPeer(platform::Ipv4Number address);
  UsbipDevlistPeer(const UsbipDevlistPeer&) = delete;
  UsbipDevlistPeer& operator=(const UsbipDevlistPeer&) = delete;
  ~UsbipDevlistPeer();

  // The bytes every later connection gets; stall: none, the connection kept open.
  void answer(std::vector<std::uint8_t> bytes, bool stall = false);
  // Ends the stall of the connections held so far: each gets the bytes now set, then closes.
  void release();
  std::size_t connections() const { return connections_.load(); }
  // The requests received so far.
  std::vector<std::vector<std::uint8_t>> requests() const;

 private:
  void run();

  platform::TcpListener listener_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> connections_{0};
  mutable std::mutex mutex_;
  std::vector<std::uint8_t> reply_;
  bool stall_ = false;
  std::vector<std::vector<std::uint8_t>> requests_;
  std::vector<platform::TcpSocket> held_;
  std::thread thread_;
};

}  // namespace kivo::test_support
