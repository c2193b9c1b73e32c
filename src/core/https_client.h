// The program's HTTPS clients over libcurl. Every client speaks HTTP/1.1 over TLS only (an
// address whose scheme is not "https" fails before any connection), follows no redirect (a 3xx
// reply comes back to the caller unchanged), applies a connect and a total time limit, and keeps
// its connections and TLS sessions in a pool for as long as the client lives. A client is shared
// by reference counting and may be used by any number of threads at once.
//
// Two kinds exist:
//   - pinned: trusts exactly one certificate (the embedded service certificate), no public root,
//     no proxy, not even one named by the environment;
//   - site: trusts the public roots of the system and uses the system proxy (the environment's
//     proxy variables).
//
// Header values are checked to be visible ASCII before anything is sent. Sensitive headers
// (authorization, tickets) and bodies are held in Secret buffers and wiped with the request; the
// HTTP stack's logging is never enabled, so they never reach a log.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/secret.h"

namespace kivo::core {

// ---- Settings ---------------------------------------------------------------------------------

enum class TrustMode {
  pinned,        // only trust_anchor_pem; no proxy at all
  public_roots,  // the system's public roots; the system proxy
};

struct ClientSettings {
  TrustMode trust = TrustMode::pinned;
  // Pinned clients: the one certificate trusted, in PEM form (exactly one certificate block).
  std::string trust_anchor_pem;
  std::chrono::milliseconds connect_timeout{8000};
  std::chrono::milliseconds total_timeout{15000};
  // Site clients: one more root certificate (PEM) trusted beside the public roots; empty for none.
  std::string extra_root_pem;
  // Sent as User-Agent; an empty text sends no User-Agent header at all.
  std::string user_agent;
};

// The two pinned clients of the session service.
enum class PinnedClientKind {
  pairing,         // "KivoUSB/0.2.22", connect 8 s, total 15 s
  saved_machines,  // "Vimbo/0.2.22", connect 3 s, total 5 s
};

// The clients of the product's web site (public roots, system proxy), by their time limits.
enum class SiteClientKind {
  account,             // connect 6 s, total 15 s
  diagnostics_upload,  // connect 5 s, total 20 s
  updates,             // connect 8 s, total 120 s
};

// The production settings of a pinned client, trusting the embedded service certificate.
ClientSettings pinned_client_settings(PinnedClientKind kind);
// The production settings of a site client (no User-Agent; callers that need one set it).
ClientSettings site_client_settings(SiteClientKind kind);

// The service certificate embedded at build time, in PEM form.
std::string_view embedded_service_certificate();

// True when pem holds exactly one X.509 certificate in PEM form that parses, with nothing but
// white space around it.
bool is_single_certificate_pem(std::string_view pem);

// ---- Requests ---------------------------------------------------------------------------------

enum class HttpMethod { get, post, put, patch, del };

struct HttpHeader {
  std::string name;
  base::Secret value;
  // Kept out of every log (authorization, tickets).
  bool sensitive = false;
};

struct HttpRequest {
  HttpMethod method = HttpMethod::get;
  std::string url;
  std::vector<HttpHeader> headers;
  // Sent as is when not empty (or when the method is POST, PUT or PATCH); wiped with the request.
  base::Secret body;
  // The time limit of this request, in place of the client's total time limit.
  std::optional<std::chrono::milliseconds> time_limit;
  // A request that fails as a time-out once it averages below bytes_per_second over a whole
  // window (whole seconds). Its total time limit is time_limit when given, else none at all:
  // the client's total time limit never applies to it.
  struct StallLimit {
    long bytes_per_second = 1;
    std::chrono::seconds window{30};
  };
  std::optional<StallLimit> stall_limit;

  HttpRequest() = default;
  HttpRequest(HttpMethod m, std::string u) : method(m), url(std::move(u)) {}

  HttpRequest& header(std::string name, std::string_view value);
  HttpRequest& sensitive_header(std::string name, base::Secret value);
  // Authorization: "Bearer " followed by the credential, marked sensitive.
  HttpRequest& bearer(std::string_view credential);
  HttpRequest& bearer(const base::Secret& credential);
  // The compact JSON text of body (members in sorted key order, as nlohmann::json keeps them)
  // with Content-Type application/json.
  HttpRequest& json_body(const nlohmann::json& body);
  HttpRequest& raw_body(std::string content_type, base::Secret bytes);
  HttpRequest& limit(std::chrono::milliseconds time_limit);
};

// ---- Responses --------------------------------------------------------------------------------

struct HttpResponseHead {
  int status = 0;
  // In arrival order; names lower-cased, values without surrounding blanks.
  std::vector<std::pair<std::string, std::string>> headers;

  // The first header of that (lower-case) name.
  const std::string* find(std::string_view lower_name) const;
};

// Receives a response as it arrives.
class ResponseSink {
 public:
  virtual ~ResponseSink() = default;
  // The final status and headers (interim 1xx replies are skipped). false: the body is not
  // wanted and the transfer stops here.
  virtual bool on_head(const HttpResponseHead& head) = 0;
  // One piece of the body. false: the transfer stops here (a limit was reached).
  virtual bool on_body(std::span<const std::uint8_t> piece) = 0;
};

// Keeps the body in memory up to a byte limit and stops the transfer when the next piece would
// pass it (over_limit is then set and body holds what came before).
class BufferingSink final : public ResponseSink {
 public:
  enum class Bodies {
    all,           // keep the body of every reply
    success_only,  // decline the body of a reply whose status is outside 200 to 299
  };

  explicit BufferingSink(std::size_t limit, Bodies bodies = Bodies::all)
      : limit_(limit), bodies_(bodies) {}

  bool on_head(const HttpResponseHead& head) override;
  bool on_body(std::span<const std::uint8_t> piece) override;

  base::Secret body;
  bool over_limit = false;

 private:
  std::size_t limit_;
  Bodies bodies_;
};

// How a request failed without a usable HTTP reply.
enum class TransportFault {
  timeout,  // a connect, total or per-request time limit ran out
  connect,  // name resolution, TCP, TLS handshake or certificate
  other,    // refused address or header, failure while sending or receiving, anything else
};

struct TransportError {
  // The failure first, then its causes (a time-out during the TLS handshake is {connect, timeout}).
  std::vector<TransportFault> chain;
  // Fixed reason code for the journal, never shown to the user.
  std::string_view reason;

  bool involves(TransportFault fault) const;
};

struct HttpOutcome {
  HttpResponseHead head;
  // The sink stopped the transfer before the end of the body.
  bool stopped = false;
};

// A whole response held in memory, up to a byte limit.
struct BufferedResponse {
  HttpResponseHead head;
  base::Secret body;
  // The body was longer than the limit; the transfer was stopped when the limit would have been
  // passed, and body holds what arrived before.
  bool over_limit = false;
};

// ---- Clients ----------------------------------------------------------------------------------

enum class ClientFault {
  certificate_invalid,  // a pinned client's trust anchor is not exactly one certificate
  client_failed,        // the HTTP library could not be prepared
};

class HttpsClient {
 public:
  static std::expected<std::shared_ptr<HttpsClient>, ClientFault> create(ClientSettings settings);

  HttpsClient(const HttpsClient&) = delete;
  HttpsClient& operator=(const HttpsClient&) = delete;
  ~HttpsClient();

  // Sends the request and streams the reply into sink. A reply of any status is an outcome;
  // only a failure without a usable reply is a TransportError.
  std::expected<HttpOutcome, TransportError> send(const HttpRequest& request,
                                                  ResponseSink& sink) const;

  // Sends the request and keeps the body, at most max_body bytes (see BufferedResponse).
  std::expected<BufferedResponse, TransportError> fetch(const HttpRequest& request,
                                                        std::size_t max_body) const;

  // Sends every request of the list at once and streams each reply into its own sink, driving
  // them together on the calling thread (no other thread is used). One result per request, in
  // the order of the list; a failing request neither stops nor delays the others.
  struct ParallelRequest {
    const HttpRequest* request = nullptr;
    ResponseSink* sink = nullptr;
  };
  std::vector<std::expected<HttpOutcome, TransportError>> send_all(
      std::span<const ParallelRequest> requests) const;

  const ClientSettings& settings() const;

  struct Impl;

 private:
  explicit HttpsClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A client built with the production settings of kind (the embedded certificate as pin).
std::expected<std::shared_ptr<HttpsClient>, ClientFault> new_pinned_client(PinnedClientKind kind);

}  // namespace kivo::core
