// Importing one of the customer's shared devices on the technician's computer with the USBip
// client, detaching an import, and reading the client's list of imports. The program never takes
// over an import it did not make and never detaches a port whose endpoint is not exactly its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "usb/remote_catalog.h"
#include "usb/usb_connection.h"
#include "usb/usb_session.h"
#include "usb/usb_status.h"

namespace kivo::usb {

struct UsbipPort {
  std::uint8_t port = 0;  // 1..255
  std::string endpoint;   // what follows "-> usbip://"

  bool operator==(const UsbipPort&) const = default;
};

// The client's port list, strictly: empty output is no import; otherwise the header line and,
// per import, a "Port N:" line followed by its endpoint line.
Result<std::vector<UsbipPort>> parse_usbip_ports(std::string_view output);

// Imports the row just read from the customer's server. Blocking.
Result<UsbStatus> attach_device(UsbSession& usb, const UsbConnection& connection,
                                const RemoteDevice& device);

// Detaches the attachment at that index and removes it once the client no longer shows it.
// Blocking.
Result<void> detach_attachment(UsbSession& usb, std::size_t index);

// Whether the bytes are a decimal port number 1..255 (an optional leading "+"), and which.
std::optional<std::uint8_t> parse_port_number(std::string_view text);

}  // namespace kivo::usb
