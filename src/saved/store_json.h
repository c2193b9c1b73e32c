// The JSON forms of the saved records: the compact text of a store file, reading it back, and
// reading a credential from a saved-machine reply of the service.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "base/secret.h"
#include "saved/records.h"

namespace kivo::saved {

// Compact JSON without white space: "schema", "entries", and all seven keys of every entry in
// the order id, token, name, technicianName, createdAt, revocationPending, lastSeen (null when
// none). The text holds tokens, so it is a Secret.
base::Secret saved_store_json(const Store& store);

// A store from its JSON text, or nothing. Unknown or repeated keys, a missing required key, a
// wrong type, a negative, fractional or exponent number and anything but white space after the
// value are refused. The reading failure has no sentence: each caller gives its own.
std::optional<Store> parse_saved_store(std::string_view text);

// A credential from a saved-machine reply of the service: read by the same rules (failure:
// "Não foi possível consultar as máquinas autorizadas. Verifique a internet e tente
// novamente."), names normalized (their own sentences), pending flag and last-seen time
// dropped, then validated as a one-entry store ("Não foi possível proteger as autorizações neste
// Windows.").
Result<Credential> credential_from_reply(const nlohmann::json& value);

}  // namespace kivo::saved
