// The reply of every account command: the sign-in's status word, an optional reason code, one
// sentence for the page, and, while signed in, the technician and the end of the sign-in. Text
// that came from the account service (the technician's name and e-mail, its messages) is data for
// the page, which inserts it as text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kivo::account {

// The account service's description of the signed-in person.
struct Technician {
  std::string name;
  std::string email;

  bool operator==(const Technician&) const = default;
};

enum class AuthWord {
  active,      // signed in and confirmed
  signed_out,  // no usable sign-in: the technician must sign in (again)
  denied,      // the account service or this computer refused the sign-in
  offline,     // the account service could not be reached or did not answer usefully
};

std::string_view auth_word_text(AuthWord word);

struct AuthStatus {
  AuthWord status = AuthWord::signed_out;
  std::optional<std::string> code;
  // Absent only with active.
  std::optional<std::string> message;
  // Present only with active.
  std::optional<Technician> technician;
  // Unix seconds at which the sign-in ends; present only with active.
  std::optional<std::int64_t> session_expires_at;

  bool operator==(const AuthStatus&) const = default;
};

// {status, code, message, technician, sessionExpiresAt} in this order, absent values as null.
nlohmann::ordered_json auth_status_json(const AuthStatus& status);

// A failure reply that touches no state.
AuthStatus auth_status_reply(AuthWord status, std::optional<std::string> code,
                             std::string message);

}  // namespace kivo::account
