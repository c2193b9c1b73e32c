// The customer's shared devices as the technician sees them: the USB/IP server's device list,
// read over the session tunnel with the published device-list exchange (OP_REQ_DEVLIST /
// OP_REP_DEVLIST, version 1.1.1), joined with the session's names catalogue. Only devices present
// in both are offered, under the catalogue's names.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "platform/tcp.h"
#include "usb/usb_connection.h"
#include "usb/usb_names.h"

namespace kivo::usb {

struct UsbInterface {
  std::uint8_t class_code = 0;
  std::uint8_t sub_class = 0;
  std::uint8_t protocol = 0;

  bool operator==(const UsbInterface&) const = default;
};

struct RemoteDevice {
  std::string bus_id;
  std::optional<std::string> name;
  std::string vid;  // 4 upper-case hexadecimal digits
  std::string pid;
  std::uint8_t device_class = 0;
  std::uint32_t speed = 0;
  std::vector<UsbInterface> interfaces;
  bool eligible = true;  // false for hubs
  std::optional<std::string> blocked_reason;
  std::optional<std::string> warning;

  bool operator==(const RemoteDevice&) const = default;
};

// How long the connection and the reply may take.
struct RemoteCatalogLimits {
  std::chrono::milliseconds connect{6'000};
  std::chrono::milliseconds reply{10'000};
};

inline constexpr std::uint16_t usbip_port = 3240;
inline constexpr std::size_t usbip_device_record = 312;
inline constexpr std::size_t usbip_reply_limit = 65'536;
inline constexpr std::size_t usbip_device_limit = 128;

// The server's devices that the catalogue names, in the server's order; or the sentence. An
// empty catalogue contacts nothing. Journal records "usb.remote_connect" and "usb.remote_catalog".
// Blocking, within the limits.
Result<std::vector<RemoteDevice>> fetch_remote_catalog(const UsbConnection& connection,
                                                       const NamedCatalog& catalog,
                                                       RemoteCatalogLimits limits = {});

// The deadline passed before the reply was complete.
struct ReplyTimedOut {};

// Sends the request and reads the reply up to the end of its last record (bytes after it are not
// read); rows without names, the deadline's passing, or the sentence of the first problem.
std::variant<std::vector<RemoteDevice>, ReplyTimedOut, Error> read_devlist_reply(
    const platform::TcpSocket& socket, std::chrono::steady_clock::time_point deadline);

// One device record (312 bytes) and its interface bytes as a row without a name.
Result<RemoteDevice> parse_usbip_device(std::span<const std::uint8_t> record,
                                        std::span<const std::uint8_t> interfaces);

// The rows with the names of the catalogue's entries of the same bus id, vid and pid.
Result<std::vector<RemoteDevice>> build_remote_device(std::vector<RemoteDevice> rows,
                                                      const NamedCatalog& catalog);

// Keys busId, name, vid, pid, deviceClass, speed, interfaces ({classCode, subClass, protocol}),
// eligible, blockedReason, warning in this order.
nlohmann::ordered_json remote_device_json(const RemoteDevice& device);

}  // namespace kivo::usb
