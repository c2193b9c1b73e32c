/*
 * Cleans device names and builds, reads, validates and writes the catalogue of names for shared
 * devices. On the publishing side, shared_device_names turns owned, shared exportable rows into
 * entries through named_device_from and sanitize_usb_name, and named_catalog_json writes them out.
 * On the reading side, read_named_catalog only extracts the four texts of each entry.
 * parse_usb_name_catalog then validates and normalises the whole list and rejects it at the first
 * bad entry.
 */
#include "usb/usb_names.h"

#include <algorithm>
#include <set>

#include "base/json.h"
#include "base/letter_case.h"
#include "base/text.h"

namespace kivo::usb {
namespace {

// Accepts either letter case; named_device_from keeps the case it was given, while
// parse_usb_name_catalog upper-cases it.
bool is_four_hex(std::string_view text) {
  return text.size() == 4 && std::ranges::all_of(text, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

std::optional<std::string> text_member(const nlohmann::json& object, std::string_view name) {
  const nlohmann::json* member = base::find_member(object, name);
  return member == nullptr ? std::nullopt : base::json_string(*member);
}

}  // namespace

std::optional<std::string> sanitize_usb_name(std::string_view text) {
  std::string display;
  base::sanitize_display_name(text, display);
  const auto decoded = base::decode_utf8(display);
  if (!decoded) return std::nullopt;  // sanitize_display_name always gives UTF-8

  // One space for each run of white space, the first 160 characters, then the ends trimmed.
  std::u32string joined;
  // pending_space is set only once something has been kept, so leading white space is dropped. It
  // is emitted only before the next kept character, so a trailing run never lands in the result.
  bool pending_space = false;
  for (const char32_t c : *decoded) {
    if (base::is_unicode_white_space(c)) {
      pending_space = !joined.empty();
      continue;
    }
    if (pending_space) joined.push_back(U' ');
    pending_space = false;
    joined.push_back(c);
  }
  // The limit counts code points, not bytes. Cutting can leave a space at the end: 159 characters,
  // a space and more text give 160 characters ending in that space, which the next line trims to
  // 159.
  if (joined.size() > usb_name_limit) joined.resize(usb_name_limit);
  while (!joined.empty() && joined.back() == U' ') joined.pop_back();
  if (joined.empty()) return std::nullopt;
  std::string name;
  for (const char32_t c : joined) base::append_utf8(name, c);
  return name;
}

std::optional<NamedDevice> named_device_from(const ExportableDevice& row) {
  if (!row.bus_id || !validate_bus_id(*row.bus_id) || !row.vid || !row.pid ||
      !is_four_hex(*row.vid) || !is_four_hex(*row.pid)) {
    return std::nullopt;
  }
  std::optional<std::string> name = sanitize_usb_name(row.description);
  if (!name) return std::nullopt;
  return NamedDevice{*row.bus_id, *row.vid, *row.pid, std::move(*name)};
}

Result<NamedCatalog> parse_usb_name_catalog(const NamedCatalog& catalog) {
  if (catalog.devices.size() > usb_catalog_limit) {
    return error_from_static("Catálogo de nomes USB excedeu o limite.");
  }
  NamedCatalog normalised;
  std::set<std::string> seen;
  for (const NamedDevice& entry : catalog.devices) {
    if (auto valid = validate_bus_id(entry.bus_id); !valid) return std::unexpected(valid.error());
    // Bus ids are compared as exact bytes, and the set is filled before the hex checks. Entries
    // keep their order, and one bad entry rejects the whole catalogue.
    if (!seen.insert(entry.bus_id).second || !is_four_hex(entry.vid) || !is_four_hex(entry.pid)) {
      return error_from_static("Catálogo de nomes USB inválido.");
    }
    std::optional<std::string> name = sanitize_usb_name(entry.name);
    if (!name) return error_from_static("Nome USB vazio.");
    normalised.devices.push_back(NamedDevice{entry.bus_id, base::ascii_upper(entry.vid),
                                             base::ascii_upper(entry.pid), std::move(*name)});
  }
  return normalised;
}

std::optional<NamedCatalog> read_named_catalog(const nlohmann::json& value) {
  const nlohmann::json* devices = base::find_member(value, "devices");
  if (devices == nullptr || !devices->is_array()) return std::nullopt;
  NamedCatalog catalog;
  for (const nlohmann::json& entry : *devices) {
    auto bus_id = text_member(entry, "busId");
    auto vid = text_member(entry, "vid");
    auto pid = text_member(entry, "pid");
    auto name = text_member(entry, "name");
    // An entry lacking any of the four text members rejects the whole catalogue; the contents of
    // the texts are checked only by parse_usb_name_catalog.
    if (!bus_id || !vid || !pid || !name) return std::nullopt;
    catalog.devices.push_back(
        NamedDevice{std::move(*bus_id), std::move(*vid), std::move(*pid), std::move(*name)});
  }
  return catalog;
}

nlohmann::json named_catalog_json(const std::vector<NamedDevice>& devices) {
  nlohmann::json list = nlohmann::json::array();
  for (const NamedDevice& device : devices) {
    list.push_back({{"busId", device.bus_id},
                    {"vid", device.vid},
                    {"pid", device.pid},
                    {"name", device.name}});
  }
  return nlohmann::json{{"devices", std::move(list)}};
}

Result<std::vector<NamedDevice>> shared_device_names(const UsbSession& usb) {
  if (usb.reconfirm_required || usb.cleanup_message || usb.shares.empty()) {
    return std::vector<NamedDevice>{};
  }
  const auto rows = collect_exportable_devices(usb);
  if (!rows) return std::unexpected(rows.error());
  std::vector<NamedDevice> names;
  for (const ExportableDevice& row : *rows) {
    // Checked before each row, so reading stops once 32 entries exist; rows that named_device_from
    // drops do not count toward the limit.
    if (names.size() == usb_catalog_limit) break;
    if (!row.owned || !row.shared) continue;
    if (auto entry = named_device_from(row)) names.push_back(std::move(*entry));
  }
  return names;
}

}  // namespace kivo::usb
