#include "pairing/remote_credential.h"

#include <algorithm>

#include "base/base64.h"

namespace kivo::pairing {

Result<base::Secret> decode_remote_credential(std::string text) {
  constexpr std::size_t text_size = 43;
  constexpr std::size_t credential_size = 32;
  std::optional<std::vector<std::uint8_t>> bytes;
  if (text.size() == text_size) bytes = base::base64url_decode(text);
  base::wipe(text);
  // The strict reader takes only the form its writer produces, so a decoded value re-encodes to
  // the same text.
  const bool valid = bytes && bytes->size() == credential_size &&
                     std::any_of(bytes->begin(), bytes->end(), [](std::uint8_t b) { return b != 0; });
  if (!valid) {
    if (bytes) base::wipe(*bytes);
    return error_from_static("Credencial de acesso remoto inválida.");
  }
  base::Secret credential(*bytes);
  base::wipe(*bytes);
  return credential;
}

}  // namespace kivo::pairing
