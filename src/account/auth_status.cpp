/*
 * Turns AuthWord values into the words the page reads and builds the JSON reply of an account
 * command. The reply always carries all five members, with null for any that are absent.
 * auth_status_reply builds a failure reply whose technician and expiry stay empty.
 */
#include "account/auth_status.h"

#include <utility>

namespace kivo::account {

std::string_view auth_word_text(AuthWord word) {
  switch (word) {
    case AuthWord::active:
      return "active";
    case AuthWord::signed_out:
      return "signed_out";
    case AuthWord::denied:
      return "denied";
    case AuthWord::offline:
      return "offline";
  }
  // Reached only for a value outside the four enumerators, such as one cast from an integer, which
  // then reads as offline.
  return "offline";
}

nlohmann::ordered_json auth_status_json(const AuthStatus& status) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["status"] = auth_word_text(status.status);
  out["code"] = status.code ? nlohmann::ordered_json(*status.code) : nullptr;
  out["message"] = status.message ? nlohmann::ordered_json(*status.message) : nullptr;
  if (status.technician) {
    nlohmann::ordered_json technician = nlohmann::ordered_json::object();
    technician["name"] = status.technician->name;
    technician["email"] = status.technician->email;
    out["technician"] = std::move(technician);
  } else {
    out["technician"] = nullptr;
  }
  out["sessionExpiresAt"] =
      status.session_expires_at ? nlohmann::ordered_json(*status.session_expires_at) : nullptr;
  return out;
}

AuthStatus auth_status_reply(AuthWord status, std::optional<std::string> code,
                             std::string message) {
  AuthStatus reply;
  reply.status = status;
  reply.code = std::move(code);
  reply.message = std::move(message);
  return reply;
}

}  // namespace kivo::account
