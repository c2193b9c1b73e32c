/*
 * Deep copies of the saved records, checks for store ids, the grant's message line and the page
 * JSON of the two list elements. Credential::clone copies the token through its own clone, and
 * Store::clone clones each entry, because Credential cannot be copied implicitly.
 */
#include "saved/records.h"

#include <algorithm>

#include "base/random.h"

namespace kivo::saved {

Credential Credential::clone() const {
  return Credential{
      .id = id,
      .token = token.clone(),
      .name = name,
      .technician_name = technician_name,
      .created_at = created_at,
      .revocation_pending = revocation_pending,
      .last_seen = last_seen,
  };
}

Store Store::clone() const {
  Store copy{.schema = schema, .entries = {}};
  copy.entries.reserve(entries.size());
  // Each entry is cloned one by one because Credential has no copy; the order of the entries is
  // kept.
  for (const Credential& entry : entries) copy.entries.push_back(entry.clone());
  return copy;
}

bool has_active_entry(const std::vector<Credential>& entries) {
  // An empty list has no active entry and gives false.
  return std::ranges::any_of(entries, [](const Credential& c) { return !c.revocation_pending; });
}

bool is_saved_id(std::string_view text) {
  // Upper-case hex is rejected, matching the lower-case ids that random_hex_id makes.
  return text.size() == 32 && std::ranges::all_of(text, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::string random_hex_id() { return base::random_hex(16); }

// A pending revocation wins over the background state: revocation_pending with background_ready
// true still gives the blocked message.
std::optional<std::string> grant_message(bool revocation_pending, bool background_ready) {
  if (revocation_pending) {
    return "Acesso bloqueado neste Windows. A confirmação de revogação no servidor será repetida "
           "quando houver internet.";
  }
  if (background_ready) return std::nullopt;
  return "O início automático ainda não foi confirmado. Mantenha o Cliente aberto ou conceda "
         "novamente para preparar o início após o login.";
}

namespace {
// An empty optional becomes JSON null, so the key is always present in the page form, holding null
// when there is no value.
nlohmann::ordered_json optional_json(const auto& value) {
  if (!value) return nullptr;
  return *value;
}
}  // namespace

nlohmann::ordered_json to_json(const SavedMachineView& view) {
  // ordered_json keeps insertion order, so the key order the pages see is the order of these
  // assignments.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = view.id;
  out["name"] = view.name;
  out["online"] = view.online;
  out["busy"] = view.busy;
  out["lastSeen"] = optional_json(view.last_seen);
  return out;
}

nlohmann::ordered_json to_json(const SavedGrantView& view) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = view.id;
  out["name"] = view.name;
  out["technicianName"] = view.technician_name;
  out["createdAt"] = view.created_at;
  out["currentSession"] = view.current_session;
  out["backgroundReady"] = view.background_ready;
  out["message"] = optional_json(view.message);
  out["revocationPending"] = view.revocation_pending;
  return out;
}

}  // namespace kivo::saved
