// The per-session credential of remote desktop as the session service sends it: 43 characters of
// URL-safe base64 without padding, standing for 32 bytes that are not all zero.
#pragma once

#include <string>

#include "base/result.h"
#include "base/secret.h"

namespace kivo::pairing {

// The 32 bytes of text, only from its canonical form; any failure gives "Credencial de acesso
// remoto inválida.". The text is wiped before it is released, whatever the outcome, and so are
// partly decoded bytes.
Result<base::Secret> decode_remote_credential(std::string text);

}  // namespace kivo::pairing
