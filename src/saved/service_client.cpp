/*
 * Talks to the saved-machines service. Each call is a request to
 * <service_url>/v1/saved-machines/<id><suffix> carrying the entry's token as bearer. run_all sends
 * a batch at once and turns each reply into JSON or an error sentence. The reply is then read as a
 * ServerStatus, a revocation confirmation or a poll's Presence. The single-call functions wrap the
 * batch ones, and results keep the order of their requests.
 */
#include "saved/service_client.h"

#include <memory>
#include <utility>

#include "base/json.h"
#include "saved/saved_state.h"
#include "saved/sentences.h"

namespace kivo::saved {

namespace {

using nlohmann::json;

constexpr std::string_view not_confirmed = "O servidor não confirmou a revogação. Tente novamente.";

// 401, 403 and 410 read as a revoked authorization, 409 as busy or offline, and 429 as rate
// limiting. Every other status, 5xx included, gets the generic sentence.
std::string_view status_sentence(int status) {
  switch (status) {
    case 401:
    case 403:
    case 410:
      return "Esta autorização foi revogada ou não é válida neste Windows.";
    case 409:
      return "A máquina está offline, em outro atendimento ou a solicitação expirou.";
    case 429:
      return "Aguarde um momento antes de tentar novamente.";
    default:
      return service_reply_failure;
  }
}

// The member's value when present with the wanted type; a wrong type leaves *readable false.
template <class T, class Read>
std::optional<T> member(const json& object, std::string_view name, Read read, bool& readable) {
  const json* value = base::find_member(object, name);
  if (value == nullptr) return std::nullopt;
  auto out = read(*value);
  if (!out) readable = false;
  return out;
}

// Accepts both unsigned and non-negative signed storage: -1 and 2.5 are rejected.
std::optional<std::uint64_t> unsigned_integer(const json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return std::nullopt;
}

std::optional<std::string> text(const json& value) { return base::json_string(value); }
std::optional<bool> boolean(const json& value) { return base::json_bool(value); }

// Runs every request at once and reads each reply as one JSON value.
std::vector<Result<json>> run_all(const SavedMachinesState& state,
                                  std::span<const core::HttpRequest> requests) {
  // The sinks live behind unique_ptr so the raw pointers in parallel stay valid as the vector
  // grows.
  std::vector<std::unique_ptr<core::BufferingSink>> sinks;
  std::vector<core::HttpsClient::ParallelRequest> parallel;
  for (const auto& request : requests) {
    sinks.push_back(std::make_unique<core::BufferingSink>(
        saved_reply_limit, core::BufferingSink::Bodies::success_only));
    parallel.push_back({&request, sinks.back().get()});
  }
  std::vector<Result<json>> out;
  // Without a client, every request gets the same failure, so out still has one entry per request.
  if (state.client == nullptr) {
    out.assign(requests.size(), error_from_static(service_reply_failure));
    return out;
  }
  const auto outcomes = state.client->send_all(parallel);
  out.reserve(outcomes.size());
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    // Outcome i is read with sink i, which was paired with request i above.
    out.push_back(read_saved_reply(outcomes[i], *sinks[i]));
  }
  return out;
}

// Transport and status errors keep their own sentence; readable JSON that is not a status gets the
// generic one.
Result<ServerStatus> as_status(Result<json> reply) {
  if (!reply) return std::unexpected(std::move(reply.error()));
  auto status = read_server_status(*reply);
  if (!status) return error_from_static(service_reply_failure);
  return std::move(*status);
}

// Only an "ok" member that is the boolean true confirms; false, missing or any other type gives
// not_confirmed.
Result<void> as_revocation(const Result<json>& reply) {
  if (!reply) return std::unexpected(reply.error());
  const json* ok = base::find_member(*reply, "ok");
  if (ok == nullptr || !ok->is_boolean() || !ok->get<bool>()) {
    return error_from_static(not_confirmed);
  }
  return {};
}

core::HttpRequest revoke_call(const SavedMachinesState& state, const Credential& entry) {
  return saved_request(state, entry, core::HttpMethod::del, "", std::nullopt);
}

}  // namespace

// id, name, createdAt, revoked, online and busy are required. technicianName may be absent, which
// gives an empty string, but if present it must be a string.
std::optional<ServerStatus> read_server_status(const json& value) {
  if (!value.is_object()) return std::nullopt;
  bool readable = true;
  auto id = member<std::string>(value, "id", text, readable);
  auto name = member<std::string>(value, "name", text, readable);
  auto technician = member<std::string>(value, "technicianName", text, readable);
  const auto created = member<std::uint64_t>(value, "createdAt", unsigned_integer, readable);
  const auto revoked = member<bool>(value, "revoked", boolean, readable);
  const auto online = member<bool>(value, "online", boolean, readable);
  const auto busy = member<bool>(value, "busy", boolean, readable);
  if (!readable || !id || !name || !created || !revoked || !online || !busy) return std::nullopt;
  return ServerStatus{.id = std::move(*id),
                      .name = std::move(*name),
                      .technician_name = technician ? std::move(*technician) : std::string(),
                      .created_at = *created,
                      .revoked = *revoked,
                      .online = *online,
                      .busy = *busy};
}

// revoked is required. intentId that is absent or null gives no intent, a string gives one, and
// any other type rejects the reply.
std::optional<Presence> read_presence(const json& value) {
  if (!value.is_object()) return std::nullopt;
  bool readable = true;
  const auto revoked = member<bool>(value, "revoked", boolean, readable);
  std::optional<std::string> intent;
  if (const json* member_value = base::find_member(value, "intentId");
      member_value != nullptr && !member_value->is_null()) {
    intent = text(*member_value);
    if (!intent) readable = false;
  }
  if (!readable || !revoked) return std::nullopt;
  return Presence{.revoked = *revoked, .intent_id = std::move(intent)};
}

// Checks run in order: a transport failure, then a non-2xx status, so a 409 gets its own sentence
// whatever its body, then an oversized or stopped body, then strict JSON parsing.
Result<json> read_saved_reply(const std::expected<core::HttpOutcome, core::TransportError>& outcome,
                              const core::BufferingSink& sink) {
  if (!outcome) return error_from_static(service_reply_failure);
  const int status = outcome->head.status;
  if (status < 200 || status > 299) return error_from_static(status_sentence(status));
  if (sink.over_limit || outcome->stopped) return error_from_static(service_reply_failure);
  auto parsed = base::parse_json_strict(sink.body.view());
  if (!parsed) return error_from_static(service_reply_failure);
  return std::move(*parsed);
}

// The suffix follows the id directly, so it must start with "/" when non-empty, as "/poll" does.
core::HttpRequest saved_request(const SavedMachinesState& state, const Credential& entry,
                                core::HttpMethod method, std::string_view suffix,
                                const std::optional<json>& body) {
  core::HttpRequest request(method, state.service_url + "/v1/saved-machines/" + entry.id +
                                        std::string(suffix));
  request.bearer(entry.token);
  if (body) request.json_body(*body);
  return request;
}

StatusCall status_call(const SavedMachinesState& state, const Credential& entry) {
  return {saved_request(state, entry, core::HttpMethod::get, "", std::nullopt)};
}

StatusCall rename_call(const SavedMachinesState& state, const Credential& entry,
                       std::string_view name) {
  return {saved_request(state, entry, core::HttpMethod::patch, "",
                        json{{"name", std::string(name)}})};
}

// One call is run as a batch of one; its single result is taken from the front.
Result<ServerStatus> saved_status_request(const SavedMachinesState& state, StatusCall call) {
  std::vector<StatusCall> calls;
  calls.push_back(std::move(call));
  return std::move(saved_status_all(state, std::move(calls)).front());
}

std::vector<Result<ServerStatus>> saved_status_all(const SavedMachinesState& state,
                                                   std::vector<StatusCall> calls) {
  std::vector<core::HttpRequest> requests;
  for (auto& call : calls) requests.push_back(std::move(call.request));
  std::vector<Result<ServerStatus>> out;
  for (auto& reply : run_all(state, requests)) out.push_back(as_status(std::move(reply)));
  return out;
}

Result<void> saved_revoke_request(const SavedMachinesState& state, const Credential& entry) {
  // A span over the one entry avoids cloning it.
  return std::move(saved_revoke_all(state, std::span(&entry, 1)).front());
}

std::vector<Result<void>> saved_revoke_all(const SavedMachinesState& state,
                                           std::span<const Credential> entries) {
  std::vector<core::HttpRequest> requests;
  for (const auto& entry : entries) requests.push_back(revoke_call(state, entry));
  std::vector<Result<void>> out;
  for (const auto& reply : run_all(state, requests)) out.push_back(as_revocation(reply));
  return out;
}

std::vector<GrantPollResult> saved_poll_request(const SavedMachinesState& state,
                                                std::span<const Credential> grants, bool busy) {
  std::vector<core::HttpRequest> requests;
  for (const auto& grant : grants) {
    // A grant pending revocation is sent a DELETE instead of a poll, so each poll pass also
    // retries owed revocations. The others post {"busy": busy}.
    requests.push_back(grant.revocation_pending
                           ? revoke_call(state, grant)
                           : saved_request(state, grant, core::HttpMethod::post, "/poll",
                                           json{{"busy", busy}}));
  }
  const auto replies = run_all(state, requests);
  std::vector<GrantPollResult> out;
  // Indexed by grant, so result i belongs to grant i and the two lists have the same length.
  for (std::size_t i = 0; i < grants.size(); ++i) {
    GrantPollResult result;
    if (grants[i].revocation_pending) {
      auto confirmed = as_revocation(replies[i]);
      result.kind = confirmed ? GrantPollResult::Kind::revocation_confirmed
                              : GrantPollResult::Kind::failed;
      if (!confirmed) result.sentence = confirmed.error().sentence();
    } else if (!replies[i]) {
      result.sentence = replies[i].error().sentence();
    } else if (auto presence = read_presence(*replies[i])) {
      result.kind = GrantPollResult::Kind::polled;
      result.presence = std::move(*presence);
    } else {
      // The reply was valid JSON but not a presence, so the generic sentence is used.
      result.sentence = std::string(service_reply_failure);
    }
    out.push_back(std::move(result));
  }
  return out;
}

}  // namespace kivo::saved
