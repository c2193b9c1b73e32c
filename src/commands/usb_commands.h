// The USB page commands of both editions. Each checks the edition, holds the pairing session lock
// from its session check to its reply (the remote listing excepted: it lets go for the exchange
// with the customer's server and checks the session again afterwards), runs the USB work on this
// worker thread, and, on the client, has the names of the shared devices published while it still
// holds the lock. A step that ends abnormally gives the command's own sentence, the lock freed as
// it unwinds.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "usb/remote_catalog.h"

namespace kivo::pairing {

struct PairingState;

// Client: the rows of shareable devices (with an empty record without a session).
Result<nlohmann::ordered_json> list_exportable_devices(PairingState& state);
// Client: shares the device; the session's UsbStatus.
Result<nlohmann::ordered_json> share_usb_device(PairingState& state, const std::string& instance_id);
// Client: releases the share.
Result<nlohmann::ordered_json> unshare_usb_device(PairingState& state,
                                                  const std::string& instance_id);
// Both editions: "Limpar USB".
Result<nlohmann::ordered_json> cleanup_usb(PairingState& state);
// Both editions: the status after the periodic re-check (an empty record's without a session).
Result<nlohmann::ordered_json> usbip_status(PairingState& state);

// Technician: the customer's shared devices, read over the tunnel.
Result<nlohmann::ordered_json> list_remote_usb_devices(PairingState& state,
                                                       usb::RemoteCatalogLimits limits = {});
// Technician: imports the device of that bus id from a list read at this moment.
Result<nlohmann::ordered_json> attach_usb_device(PairingState& state, const std::string& bus_id,
                                                 usb::RemoteCatalogLimits limits = {});
// Technician: detaches the import on that port.
Result<nlohmann::ordered_json> detach_usb_device(PairingState& state, std::uint8_t port);

}  // namespace kivo::pairing
