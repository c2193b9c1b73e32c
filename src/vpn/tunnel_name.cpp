/*
 * Forms a tunnel name from an edition letter and the session id's ASCII letters and digits,
 * refusing ids that have too few of them.
 */
#include "vpn/tunnel_name.h"

namespace kivo::vpn {

namespace {

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

Result<std::string> make_tunnel_name(std::string_view session_id, std::string_view edition) {
  constexpr std::size_t most_kept = 16;
  constexpr std::size_t least_kept = 8;
  std::string kept;
  for (const char c : session_id) {
    // Characters after the 16th kept one are ignored. For example, "ab-cd-ef-gh" keeps abcdefgh
    // and gives "KivoTabcdefgh" for edition "tech".
    if (kept.size() == most_kept) break;
    if (is_ascii_alnum(c)) kept.push_back(c);
  }
  if (kept.size() < least_kept) return error_from_static("Identificador de sessão inválido.");
  return std::string("Kivo") + (edition == "client" ? "C" : "T") + kept;
}

}  // namespace kivo::vpn
