// The USB names catalogue: the customer's own names of the shared devices, which the client
// publishes to the session service and the technician reads back. Names are cleaned to one line
// of at most 160 characters; a catalogue holds at most 32 entries with distinct bus ids.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "usb/exportable_devices.h"
#include "usb/usb_session.h"

namespace kivo::usb {

inline constexpr std::size_t usb_catalog_limit = 32;
inline constexpr std::size_t usb_name_limit = 160;

struct NamedCatalog {
  std::vector<NamedDevice> devices;

  bool operator==(const NamedCatalog&) const = default;
};

// Control and direction-formatting characters become spaces, runs of white space one space, the
// first 160 characters are kept and the ends trimmed; nothing when nothing remains.
std::optional<std::string> sanitize_usb_name(std::string_view text);

// The entry of a row with a valid bus id, a VID and a PID of 4 hexadecimal digits each and a
// description that gives a name; nothing otherwise.
std::optional<NamedDevice> named_device_from(const ExportableDevice& row);

// The catalogue with VID and PID upper-cased and names cleaned; or "Catálogo de nomes USB
// excedeu o limite." (more than 32), the bus-id sentence, "Catálogo de nomes USB inválido." (a
// repeated bus id, a VID or PID that is not 4 hexadecimal digits) or "Nome USB vazio.".
Result<NamedCatalog> parse_usb_name_catalog(const NamedCatalog& catalog);

// {"devices": [...]} with each entry's four texts by exact name, other members ignored; nothing
// when a member is missing or not a text.
std::optional<NamedCatalog> read_named_catalog(const nlohmann::json& value);

// {"devices":[{"busId","name","pid","vid"},...]} (members in byte order).
nlohmann::json named_catalog_json(const std::vector<NamedDevice>& devices);

// The names to publish for the session: with nothing to reconfirm, no cleanup owed and at least
// one share, the entries of the rows that this session owns and shares, at most 32; otherwise
// an empty list without reading anything. An error of reading the rows is returned.
Result<std::vector<NamedDevice>> shared_device_names(const UsbSession& usb);

}  // namespace kivo::usb
