/*
 * Writes a store as compact JSON straight into a Secret, and reads stores and service replies back
 * through one strict credential reader. Writing escapes each string by hand and prints numbers
 * with to_chars; reading parses the text, checks every key and type, copies the values out, then
 * wipes every string in the parsed tree. credential_from_reply reuses the same reader, normalizes
 * the names and validates the result as a one-entry store.
 */
#include "saved/store_json.h"

#include <charconv>
#include <cstdint>
#include <limits>

#include "base/json.h"
#include "saved/machine_name.h"
#include "saved/sentences.h"
#include "saved/validation.h"

namespace kivo::saved {
namespace {

using base::Secret;
using nlohmann::json;

// The writer appends straight into the Secret (rather than through a JSON library's growing
// string) so that no unwiped copy of a token is left behind in freed memory.
void append_json_string(Secret& out, std::string_view text) {
  static constexpr char digits[] = "0123456789abcdef";
  out.append("\"");
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        if (c < 0x20) {
          const char escape[] = {'\\', 'u', '0', '0', digits[c >> 4], digits[c & 0xF]};
          out.append(std::string_view(escape, sizeof escape));
        } else {
          out.append(std::string_view(&ch, 1));
        }
    }
  }
  out.append("\"");
}

void append_number(Secret& out, std::uint64_t value) {
  // 24 characters hold the 20 digits of the largest 64-bit value, so to_chars cannot run out of
  // room.
  char buffer[24];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out.append(std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
}

void append_credential(Secret& out, const Credential& entry) {
  out.append("{\"id\":");
  append_json_string(out, entry.id);
  out.append(",\"token\":");
  append_json_string(out, entry.token.view());
  out.append(",\"name\":");
  append_json_string(out, entry.name);
  out.append(",\"technicianName\":");
  append_json_string(out, entry.technician_name);
  out.append(",\"createdAt\":");
  append_number(out, entry.created_at);
  out.append(entry.revocation_pending ? ",\"revocationPending\":true" : ",\"revocationPending\":false");
  out.append(",\"lastSeen\":");
  if (entry.last_seen) {
    append_number(out, *entry.last_seen);
  } else {
    out.append("null");
  }
  out.append("}");
}

// Overwrites every string value of a parsed tree: the tree of a store or a reply holds tokens.
void wipe_strings(json& value) {
  if (value.is_string()) {
    base::wipe(value.get_ref<std::string&>());
  } else if (value.is_structured()) {
    for (json& child : value) wipe_strings(child);
  }
}

// A JSON integer from 0 to 2^64-1; floats (so fractions and exponents) and negatives refused.
std::optional<std::uint64_t> read_u64(const json& value) {
  // Unsigned values are taken first; a signed value is taken only when it is zero or more, so -1
  // is refused while 2^64-1 is kept.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return std::nullopt;
}

// Returns a pointer into the tree, valid only while the parsed value lives; null when the key is
// absent or not a string.
const std::string* read_text(const json& object, std::string_view key) {
  const json* member = base::find_member(object, key);
  return member != nullptr && member->is_string() ? member->get_ptr<const std::string*>() : nullptr;
}

std::optional<Credential> read_credential(const json& value) {
  if (!value.is_object() ||
      !base::members_within(value, {"id", "token", "name", "technicianName", "createdAt",
                                    "revocationPending", "lastSeen"})) {
    return std::nullopt;
  }
  const std::string* id = read_text(value, "id");
  const std::string* token = read_text(value, "token");
  const std::string* name = read_text(value, "name");
  const json* created_at = base::find_member(value, "createdAt");
  // id, token, name and createdAt are required; technicianName, revocationPending and lastSeen may
  // be left out.
  if (id == nullptr || token == nullptr || name == nullptr || created_at == nullptr) {
    return std::nullopt;
  }
  Credential entry;
  entry.id = *id;
  // The token is copied into a Secret; for a store, parse_saved_store wipes the tree's own copy
  // afterwards.
  entry.token = Secret::from(*token);
  entry.name = *name;
  auto created = read_u64(*created_at);
  if (!created) return std::nullopt;
  entry.created_at = *created;
  if (const json* technician = base::find_member(value, "technicianName")) {
    if (!technician->is_string()) return std::nullopt;
    entry.technician_name = technician->get<std::string>();
  }
  if (const json* pending = base::find_member(value, "revocationPending")) {
    if (!pending->is_boolean()) return std::nullopt;
    entry.revocation_pending = pending->get<bool>();
  }
  // A present null lastSeen reads the same as a missing one.
  if (const json* seen = base::find_member(value, "lastSeen"); seen != nullptr && !seen->is_null()) {
    entry.last_seen = read_u64(*seen);
    if (!entry.last_seen) return std::nullopt;
  }
  return entry;
}

std::optional<Store> read_store(const json& value) {
  if (!value.is_object() || !base::members_within(value, {"schema", "entries"})) {
    return std::nullopt;
  }
  const json* schema = base::find_member(value, "schema");
  const json* entries = base::find_member(value, "entries");
  if (schema == nullptr || entries == nullptr || !entries->is_array()) return std::nullopt;
  auto schema_value = read_u64(*schema);
  // The schema is read as 64 bits and refused above the 32-bit range: 4294967296 fails rather than
  // wrapping to 0.
  if (!schema_value || *schema_value > std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  Store store{.schema = static_cast<std::uint32_t>(*schema_value), .entries = {}};
  for (const json& item : *entries) {
    auto entry = read_credential(item);
    if (!entry) return std::nullopt;
    store.entries.push_back(std::move(*entry));
  }
  return store;
}

}  // namespace

Secret saved_store_json(const Store& store) {
  Secret out;
  out.append("{\"schema\":");
  append_number(out, store.schema);
  out.append(",\"entries\":[");
  bool first = true;
  for (const Credential& entry : store.entries) {
    // Each entry but the first is preceded by a comma, giving [a,b,c] with no trailing comma.
    if (!first) out.append(",");
    first = false;
    append_credential(out, entry);
  }
  out.append("]}");
  return out;
}

std::optional<Store> parse_saved_store(std::string_view text) {
  auto parsed = base::parse_json_strict(text);
  if (!parsed) return std::nullopt;
  auto store = read_store(*parsed);
  // Wiped after reading whether the read succeeded or not; the store already holds its own copies.
  wipe_strings(*parsed);
  return store;
}

Result<Credential> credential_from_reply(const json& value) {
  auto read = read_credential(value);
  if (!read) return error_from_static(service_reply_failure);
  Credential entry = std::move(*read);

  // Names are normalized first because validation requires each name to equal its normalized form.
  auto name = normalize_machine_name(entry.name);
  if (!name) return std::unexpected(name.error());
  entry.name = std::move(*name);
  if (!entry.technician_name.empty()) {
    auto technician = normalize_machine_name(entry.technician_name);
    if (!technician) return std::unexpected(technician.error());
    entry.technician_name = std::move(*technician);
  }
  // The pending mark and last-seen time are local state, so whatever the reply carried is dropped.
  entry.revocation_pending = false;
  entry.last_seen.reset();

  // Wrapped in a one-entry store of the current schema so the rules used for saving judge the
  // credential; any broken rule gives store_failure.
  Store single{.schema = store_schema, .entries = {}};
  single.entries.push_back(std::move(entry));
  if (!validate_store(single)) return error_from_static(store_failure);
  return std::move(single.entries.front());
}

}  // namespace kivo::saved
