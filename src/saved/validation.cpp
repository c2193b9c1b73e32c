/*
 * Checks tokens and whole stores against the saved-record rules; validate_store walks the entries
 * once, checking each with valid_entry and keeping the ids seen in a set of views into the store.
 */
#include "saved/validation.h"

#include <algorithm>
#include <unordered_set>

#include "base/base64.h"
#include "base/secret.h"
#include "saved/machine_name.h"
#include "saved/sentences.h"

namespace kivo::saved {
namespace {

// 32 bytes are 256 bits; at 6 bits per character that needs 43 characters, the last carrying 2
// spare bits.
constexpr std::size_t token_chars = 43;
constexpr std::size_t token_bytes = 32;
constexpr std::size_t max_technician_name_bytes = 512;

bool valid_entry(const Credential& entry) {
  if (!is_saved_id(entry.id) || !is_saved_token(entry.token.view())) return false;
  auto name = normalize_machine_name(entry.name);
  // A name that normalization would change is refused rather than fixed.
  if (!name || *name != entry.name) return false;
  return entry.technician_name.size() <= max_technician_name_bytes;
}

}  // namespace

bool is_saved_token(std::string_view token) {
  if (token.size() != token_chars) return false;
  auto decoded = base::base64url_decode(token);
  if (!decoded) return false;
  bool ok = decoded->size() == token_bytes &&
            std::ranges::any_of(*decoded, [](std::uint8_t b) { return b != 0; });
  if (ok) {
    std::string again = base::base64url_encode(*decoded);
    // Encoding again refuses a text whose spare bits are not zero, which would decode to the same
    // 32 bytes under a different spelling.
    ok = again == token;
    base::wipe(again);
  }
  base::wipe(std::span<std::uint8_t>(*decoded));
  return ok;
}

Result<void> validate_store(const Store& store) {
  if (store.schema != store_schema || store.entries.size() > max_store_entries) {
    return error_from_static(store_failure);
  }
  std::unordered_set<std::string_view> seen;
  for (const Credential& entry : store.entries) {
    if (!valid_entry(entry) || !seen.insert(entry.id).second) {
      return error_from_static(store_failure);
    }
  }
  return {};
}

}  // namespace kivo::saved
