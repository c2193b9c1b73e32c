/*
 * Builds the client's list of shareable devices. collect_exportable_devices reads the usbipd-win
 * state and then the local inventory, returning the first error. classify_exportable_devices joins
 * each state entry with the local device of the same instance id and with the session's shares.
 * Each row gets VID/PID from the instance id, a description, a class-policy warning and the first
 * blocking rule that applies. exportable_device_json writes a row with fixed key order.
 */
#include "usb/exportable_devices.h"

#include <algorithm>

#include "base/letter_case.h"
#include "base/text.h"
#include "usb/json_text.h"

namespace kivo::usb {
namespace {

// Text that is not valid UTF-8 is never blank, so such a description is kept.
bool blank(std::string_view text) {
  const auto decoded = base::decode_utf8(text);
  if (!decoded) return false;
  return std::ranges::all_of(*decoded, base::is_unicode_white_space);
}

// A binding without a persisted GUID is never owned. Otherwise a share must match both the
// instance id and the GUID, ignoring ASCII case.
bool is_owned(const ServerDevice& entry, std::span<const UsbShare> shares) {
  if (!entry.persisted_guid) return false;
  return std::ranges::any_of(shares, [&](const UsbShare& share) {
    return base::equals_ignoring_ascii_case(share.instance_id, entry.instance_id) && share.guid &&
           base::equals_ignoring_ascii_case(*share.guid, *entry.persisted_guid);
  });
}

// Why the entry cannot be shared, the first rule that applies; nothing when it can.
std::optional<std::string> blocked_reason(const ServerDevice& entry, const UsbDevice* local,
                                          bool owned) {
  // Rules are tried in order and the first one wins. For example, a forced binding without a
  // matching share gets the third-party sentence even when a GUID is persisted.
  if (!entry.bus_id || *entry.bus_id == incompatible_hub) {
    return "Dispositivo ausente ou controlador incompatível.";
  }
  if (local == nullptr) return "A instância exata não foi confirmada no Windows.";
  if (local->is_system) return "Hub ou controlador de sistema indisponível para compartilhamento.";
  if (entry.forced && !owned) return "Bind forçado de terceiros não é gerenciado pelo Kivo.";
  if (!entry.forced && entry.persisted_guid && !owned) {
    return "Compartilhamento existente pertence a outra aplicação.";
  }
  if (!entry.forced && !entry.persisted_guid && entry.stub_instance_id && !owned) {
    return "Dispositivo já capturado por outro componente.";
  }
  return std::nullopt;
}

}  // namespace

Result<std::vector<ExportableDevice>> collect_exportable_devices(const UsbSession& usb) {
  const auto state = read_usbipd_state();
  if (!state) return std::unexpected(state.error());
  const auto local = enumerate_usb_devices();
  if (!local) return std::unexpected(local.error());
  return classify_exportable_devices(*state, *local, usb.shares);
}

std::vector<ExportableDevice> classify_exportable_devices(std::span<const ServerDevice> state,
                                                          std::span<const UsbDevice> local,
                                                          std::span<const UsbShare> shares) {
  std::vector<ExportableDevice> rows;
  rows.reserve(state.size());
  for (const ServerDevice& entry : state) {
    // Matches by instance id ignoring ASCII case, and the first local match wins.
    const auto found = std::ranges::find_if(local, [&](const UsbDevice& device) {
      return base::equals_ignoring_ascii_case(device.instance_id, entry.instance_id);
    });
    const UsbDevice* device = found == local.end() ? nullptr : &*found;

    ExportableDevice row;
    row.instance_id = entry.instance_id;
    row.bus_id = entry.bus_id;
    row.vid = parse_vid_pid(entry.instance_id, "VID_");
    row.pid = parse_vid_pid(entry.instance_id, "PID_");
    row.owned = is_owned(entry, shares);
    // A blank state description falls back to the local device name. Without a local device, the
    // blank text stays.
    row.description = !blank(entry.description) ? entry.description
                      : device != nullptr       ? device->name
                                                : entry.description;
    row.shared = entry.persisted_guid.has_value();
    row.attached = entry.client_ip.has_value();
    // The class-policy warning needs the local device, so unmatched entries have none.
    if (device != nullptr) row.warning = class_policy_warning(*device, local);
    row.blocked_reason = blocked_reason(entry, device, row.owned);
    row.eligible = !row.blocked_reason;
    rows.push_back(std::move(row));
  }
  return rows;
}

nlohmann::ordered_json exportable_device_json(const ExportableDevice& row) {
  nlohmann::ordered_json json;
  json["instanceId"] = row.instance_id;
  json["busId"] = optional_json_text(row.bus_id);
  json["description"] = row.description;
  json["vid"] = optional_json_text(row.vid);
  json["pid"] = optional_json_text(row.pid);
  json["shared"] = row.shared;
  json["attached"] = row.attached;
  json["eligible"] = row.eligible;
  json["blockedReason"] = optional_json_text(row.blocked_reason);
  json["warning"] = optional_json_text(row.warning);
  json["owned"] = row.owned;
  return json;
}

}  // namespace kivo::usb
