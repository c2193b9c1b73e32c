// The program's client of the session service's saved-machines API: the per-machine authorized
// call (status, rename, revocation, presence poll) with its own failure sentences, the records
// ServerStatus and Presence, and the joins that run several calls at once on the calling thread
// over one libcurl multi handle of the saved-machines client. Nothing here changes the store.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "core/https_client.h"
#include "saved/records.h"

namespace kivo::saved {

struct SavedMachinesState;

// The most body bytes a saved-machines reply may have.
inline constexpr std::size_t saved_reply_limit = 65'536;

// The service's view of one saved machine (reply of status and rename).
struct ServerStatus {
  std::string id;
  std::string name;
  std::string technician_name;  // absent reads as empty
  std::uint64_t created_at = 0;
  bool revoked = false;
  bool online = false;
  bool busy = false;
};

// The service's answer to one presence poll.
struct Presence {
  bool revoked = false;
  std::optional<std::string> intent_id;  // a connection announced for this machine
};

// Unknown members are skipped; a missing required member, a wrong type (null only for intentId)
// or a negative, fractional or exponent createdAt makes the record unreadable.
std::optional<ServerStatus> read_server_status(const nlohmann::json& value);
std::optional<Presence> read_presence(const nlohmann::json& value);

// The JSON value of one reply by the table of the saved-machines API: 401/403/410, 409, 429 and
// other statuses have their sentences; a transport failure, a body over 65,536 bytes or one that
// is not one JSON value give the generic one.
Result<nlohmann::json> read_saved_reply(
    const std::expected<core::HttpOutcome, core::TransportError>& outcome,
    const core::BufferingSink& sink);

// One authorized call of the API: "Bearer " + the entry's token, to the base address +
// "/v1/saved-machines/" + id + suffix, with body as JSON when given.
core::HttpRequest saved_request(const SavedMachinesState& state, const Credential& entry,
                                core::HttpMethod method, std::string_view suffix,
                                const std::optional<nlohmann::json>& body);

// A prepared status or rename call.
struct StatusCall {
  core::HttpRequest request;
};

// Status (GET, no body) or rename (PATCH {"name": name}) of entry.
StatusCall status_call(const SavedMachinesState& state, const Credential& entry);
StatusCall rename_call(const SavedMachinesState& state, const Credential& entry,
                       std::string_view name);

Result<ServerStatus> saved_status_request(const SavedMachinesState& state, StatusCall call);
// One result per call, in the order of the list.
std::vector<Result<ServerStatus>> saved_status_all(const SavedMachinesState& state,
                                                   std::vector<StatusCall> calls);

// DELETE of the entry, confirmed only by a JSON object whose "ok" is true ("O servidor não
// confirmou a revogação. Tente novamente." otherwise).
Result<void> saved_revoke_request(const SavedMachinesState& state, const Credential& entry);
std::vector<Result<void>> saved_revoke_all(const SavedMachinesState& state,
                                           std::span<const Credential> entries);

// The outcome of one grant of a poll.
struct GrantPollResult {
  enum class Kind { polled, revocation_confirmed, failed };
  Kind kind = Kind::failed;
  Presence presence;     // polled only
  std::string sentence;  // failed only
};

// For each grant: the revocation when it is pending, else POST ".../poll" with {"busy": busy}.
std::vector<GrantPollResult> saved_poll_request(const SavedMachinesState& state,
                                                std::span<const Credential> grants, bool busy);

}  // namespace kivo::saved
