/*
 * Validates a remote session's parameters in one short-circuiting conjunction and returns either
 * success or the single static refusal sentence. The RemoteStartParams overload only repackages
 * its fields and runs the same check.
 */
#include "remote/authorization_check.h"

#include <algorithm>

#include "base/text.h"

namespace kivo::remote {
namespace {

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

Result<void> check_remote_authorization(const SessionParameters& p) {
  const auto& key = p.credential;
  // Evaluation stops at the first false term, so the credential's bytes are scanned only once its
  // size is 32. An uppercase letter in the session id fails the check.
  const bool valid =
      vpn::is_session_pair(p.local_address, p.peer_address) && key.size() == 32 &&
      std::any_of(key.data(), key.data() + key.size(), [](std::uint8_t b) { return b != 0; }) &&
      (p.role == "technician" || p.role == "client") && p.session_id.size() == 32 &&
      std::all_of(p.session_id.begin(), p.session_id.end(), is_lower_hex) &&
      p.interface_name.starts_with("Kivo") && p.interface_name.size() <= 80 &&
      base::is_token_text(p.interface_name);
  if (!valid) return error_from_static(invalid_authorization_sentence);
  return {};
}

Result<void> check_remote_authorization(const RemoteStartParams& params) {
  // The temporary holds a reference to params.credential and views of its strings, and it lives
  // only through this call.
  return check_remote_authorization(SessionParameters{params.interface_name, params.session_id,
                                                      params.role, params.credential,
                                                      params.local_address, params.peer_address});
}

}  // namespace kivo::remote
