// The saved authorizations: one record type for both editions (a saved machine on the
// technician's computer, a grant on the customer's), the content of a store file, and the two
// list elements handed to the pages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/secret.h"

namespace kivo::saved {

// One saved authorization. Move-only: the token wipes itself when released, and every copy
// (for a list, a lookup, a failed change) is made on purpose with clone().
struct Credential {
  std::string id;               // 32 lowercase hexadecimal characters, unique within a store
  base::Secret token;           // 43 characters of URL-safe base64: the bearer secret
  std::string name;             // display name of the customer computer, normalized
  std::string technician_name;  // may be empty
  std::uint64_t created_at = 0;  // Unix seconds, as the service reported it
  bool revocation_pending = false;
  std::optional<std::uint64_t> last_seen;  // technician's side only

  Credential clone() const;
};

// The content of one store file. Entries keep their order: new ones go at the end.
struct Store {
  std::uint32_t schema = 1;
  std::vector<Credential> entries;

  Store clone() const;
};

inline constexpr std::uint32_t store_schema = 1;
inline constexpr std::size_t max_store_entries = 16;

// True when some entry is not pending revocation.
bool has_active_entry(const std::vector<Credential>& entries);

// True when text is exactly 32 characters of 0-9 and a-f.
bool is_saved_id(std::string_view text);

// 16 random bytes as 32 lowercase hexadecimal characters.
std::string random_hex_id();

// One element of the technician's list of saved machines.
struct SavedMachineView {
  std::string id;
  std::string name;
  bool online = false;
  bool busy = false;
  std::optional<std::uint64_t> last_seen;
};

// One element of the customer's list of grants.
struct SavedGrantView {
  std::string id;
  std::string name;
  std::string technician_name;
  std::uint64_t created_at = 0;
  bool current_session = false;
  bool background_ready = false;
  std::optional<std::string> message;
  bool revocation_pending = false;
};

// The line the page shows under a grant: why it is blocked or not yet ready, or none.
std::optional<std::string> grant_message(bool revocation_pending, bool background_ready);

// The page forms, keys in the order the pages know them.
nlohmann::ordered_json to_json(const SavedMachineView& view);
nlohmann::ordered_json to_json(const SavedGrantView& view);

}  // namespace kivo::saved
