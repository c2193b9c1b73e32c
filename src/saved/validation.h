// The rules every store must meet before it is saved and after it is loaded.
#pragma once

#include "base/result.h"
#include "saved/records.h"

namespace kivo::saved {

// True when token is 43 characters of URL-safe base64 without padding that decode to 32 bytes,
// not all zero, and encode back to the same 43 characters.
bool is_saved_token(std::string_view token);

// Schema 1; at most 16 entries; each with a saved id, a saved token, a name equal to its own
// normalized form, an id no earlier entry has, and a technician name of at most 512 bytes.
// Fails with "Não foi possível proteger as autorizações neste Windows." whichever rule broke.
Result<void> validate_store(const Store& store);

}  // namespace kivo::saved
