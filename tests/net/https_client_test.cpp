// The HTTPS clients against the service double over real TLS on loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "core/https_client.h"
#include "kivo/test_material.h"
#include "support/patient_limits.h"
#include "support/service_double.h"

namespace kivo::core {
namespace {

using std::chrono::milliseconds;
using test::ScriptedReply;
using test::ServiceDouble;
using test::SilentListener;

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Sets environment variables for the life of the guard and restores them afterwards.
class EnvironmentGuard {
 public:
  void set(const char* name, const std::string& value) {
    // Each call saves the value present just before it, so a name changed twice has two entries.
    remember(name);
    ::setenv(name, value.c_str(), 1);
  }
  void unset(const char* name) {
    remember(name);
    ::unsetenv(name);
  }
  ~EnvironmentGuard() {
    // Restoring in reverse puts back the oldest value last: set A to 1 then 2 saves the original
    // and then "1"; the reversed loop restores "1", then the original.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }

 private:
  void remember(const char* name) {
    const char* value = std::getenv(name);
    // nullopt marks a variable that was absent, so the destructor unsets it rather than setting it
    // to empty.
    saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Points every common spelling of the proxy variables at one address and removes the no_proxy
// lists, so no exemption keeps loopback away from the proxy.
void point_proxies_at(EnvironmentGuard& env, const std::string& proxy) {
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) {
    env.set(name, proxy);
  }
  env.unset("no_proxy");
  env.unset("NO_PROXY");
}

// The production settings: a request that should succeed has limits that hold on a machine loaded
// several times over.
ClientSettings pinned(PinnedClientKind kind = PinnedClientKind::pairing) {
  return pinned_client_settings(kind);
}

// Short limits for a connection that can only time out; the trust is the production pin.
ClientSettings quick_pinned(PinnedClientKind kind = PinnedClientKind::pairing) {
  // 300 ms to connect and 1500 ms in all keep a test that can only time out short.
  ClientSettings settings = pinned_client_settings(kind);
  settings.connect_timeout = milliseconds(300);
  settings.total_timeout = milliseconds(1500);
  return settings;
}

// Records a test failure and returns nullptr when the settings are refused.
std::shared_ptr<HttpsClient> make_client(ClientSettings settings) {
  auto client = HttpsClient::create(std::move(settings));
  EXPECT_TRUE(client.has_value());
  return client ? *client : nullptr;
}

// The limit is the most body bytes kept: 65536 unless a test passes another.
std::expected<BufferedResponse, TransportError> get(const HttpsClient& client,
                                                    const std::string& url,
                                                    std::size_t limit = 65536) {
  return client.fetch(HttpRequest(HttpMethod::get, url), limit);
}

std::string body_text(const BufferedResponse& response) {
  return std::string(response.body.view());
}

// ---- Settings and the embedded pin ------------------------------------------------------------

TEST(HttpsSettings, ProductionValuesOfEachClient) {
  struct Case {
    ClientSettings settings;
    TrustMode trust;
    long connect_ms;
    long total_ms;
    std::string user_agent;
  };
  // Pinned clients send a user agent; site clients send an empty one and trust public roots.
  const Case cases[] = {
      {pinned_client_settings(PinnedClientKind::pairing), TrustMode::pinned, 8000, 15000, "KivoUSB/0.2.22"},
      {pinned_client_settings(PinnedClientKind::saved_machines), TrustMode::pinned, 3000, 5000, "Vimbo/0.2.22"},
      {site_client_settings(SiteClientKind::account), TrustMode::public_roots, 6000, 15000, ""},
      {site_client_settings(SiteClientKind::diagnostics_upload), TrustMode::public_roots, 5000, 20000, ""},
      {site_client_settings(SiteClientKind::updates), TrustMode::public_roots, 8000, 120000, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user_agent);
    EXPECT_EQ(c.settings.trust, c.trust);
    EXPECT_EQ(c.settings.connect_timeout.count(), c.connect_ms);
    EXPECT_EQ(c.settings.total_timeout.count(), c.total_ms);
    EXPECT_EQ(c.settings.user_agent, c.user_agent);
    // Only pinned clients carry the embedded certificate as their trust anchor.
    if (c.trust == TrustMode::pinned) {
      EXPECT_EQ(c.settings.trust_anchor_pem, embedded_service_certificate());
    }
  }
}

TEST(HttpsSettings, EmbeddedCertificateIsTheBuildsPin) {
  EXPECT_TRUE(is_single_certificate_pem(embedded_service_certificate()));
  // The build's pin is the development CA the service double's certificate is issued by.
  EXPECT_EQ(embedded_service_certificate(), read_file(test_material::dev_ca_certificate));
}

TEST(HttpsSettings, TrustAnchorMustBeExactlyOneCertificate) {
  const std::string one = read_file(test_material::dev_ca_certificate);
  const std::string other = read_file(test_material::foreign_ca_certificate);
  EXPECT_TRUE(is_single_certificate_pem(one));
  // Blank lines around a single certificate are still accepted.
  EXPECT_TRUE(is_single_certificate_pem("\n" + one + "\n\n"));
  // Refused: empty text, plain text, two certificates, text before or after one, half a
  // certificate, and a private key.
  const std::string refused[] = {
      "",
      "not a certificate",
      one + other,
      "garbage\n" + one,
      one + "trailing",
      one.substr(0, one.size() / 2),
      read_file(test_material::service_key),
  };
  for (const auto& pem : refused) {
    EXPECT_FALSE(is_single_certificate_pem(pem)) << pem.size();
    ClientSettings settings = pinned_client_settings(PinnedClientKind::pairing);
    settings.trust_anchor_pem = pem;
    const auto client = HttpsClient::create(settings);
    ASSERT_FALSE(client.has_value());
    // A bad anchor fails client creation, before any connection is tried.
    EXPECT_EQ(client.error(), ClientFault::certificate_invalid);
  }
}

TEST(HttpsSettings, ProductionPinnedClientsAreBuilt) {
  EXPECT_TRUE(new_pinned_client(PinnedClientKind::pairing).has_value());
  EXPECT_TRUE(new_pinned_client(PinnedClientKind::saved_machines).has_value());
}

// ---- Trust -----------------------------------------------------------------------------------

TEST(HttpsTrust, PinnedClientTalksToTheServiceWithEachUserAgent) {
  ServiceDouble service;
  const std::pair<PinnedClientKind, std::string> kinds[] = {
      {PinnedClientKind::pairing, "KivoUSB/0.2.22"},
      {PinnedClientKind::saved_machines, "Vimbo/0.2.22"},
  };
  for (const auto& [kind, agent] : kinds) {
    // Clearing the log per kind makes the count and the header checks apply to this kind's request
    // alone.
    service.clear_log();
    const auto client = make_client(pinned_client_settings(kind));
    const auto reply = get(*client, service.url("/health"));
    ASSERT_TRUE(reply.has_value()) << reply.error().reason;
    EXPECT_EQ(reply->head.status, 200);
    EXPECT_EQ(body_text(*reply), R"({"ok":true,"usbTransportReady":false})");
    ASSERT_EQ(service.request_count(), 1U);
    const auto logged = service.requests().front();
    EXPECT_EQ(logged.header("User-Agent"), agent);
    // The client must not send an Expect header.
    EXPECT_FALSE(logged.has_header("Expect"));
  }
}

TEST(HttpsTrust, CertificateOfAnotherAuthorityIsRefused) {
  ServiceDouble foreign(ServiceDouble::Certificate::foreign);
  EnvironmentGuard env;
  // Even OpenSSL's own default locations naming that authority change nothing.
  env.set("SSL_CERT_FILE", test_material::foreign_ca_certificate);
  env.set("SSL_CERT_DIR", "/nonexistent");
  const auto client = make_client(pinned());
  const auto reply = get(*client, foreign.url("/health"));
  ASSERT_FALSE(reply.has_value());
  EXPECT_TRUE(reply.error().involves(TransportFault::connect));
  EXPECT_FALSE(reply.error().involves(TransportFault::timeout));
  EXPECT_EQ(reply.error().reason, "certificate_refused");
  // The handshake failed, so no request reached the double.
  EXPECT_EQ(foreign.request_count(), 0U);
}

TEST(HttpsTrust, PinnedToTheOtherAuthorityRefusesTheService) {
  ServiceDouble service;
  ClientSettings settings = pinned();
  settings.trust_anchor_pem = read_file(test_material::foreign_ca_certificate);
  const auto reply = get(*make_client(settings), service.url("/health"));
  ASSERT_FALSE(reply.has_value());
  EXPECT_TRUE(reply.error().involves(TransportFault::connect));
  EXPECT_EQ(service.request_count(), 0U);
}

TEST(HttpsTrust, SiteClientTrustsOnlyPublicRoots) {
  ServiceDouble service;
  ClientSettings settings = site_client_settings(SiteClientKind::account);
  // The double's certificate chains only to the development CA, which is no public root.
  settings.extra_root_pem.clear();  // as in a release build
  // Short, since the connection can only fail.
  settings.connect_timeout = milliseconds(300);
  EnvironmentGuard env;
  point_proxies_at(env, "");
  const auto reply = get(*make_client(settings), service.url("/health"));
  ASSERT_FALSE(reply.has_value());
  EXPECT_TRUE(reply.error().involves(TransportFault::connect));
  EXPECT_EQ(service.request_count(), 0U);
}

TEST(HttpsTrust, SiteClientTrustsItsExtraRootBesideThePublicOnes) {
  ServiceDouble service;
  EnvironmentGuard env;
  point_proxies_at(env, "");
  ClientSettings settings =
      test_support::with_patient_limits(site_client_settings(SiteClientKind::account));
  settings.extra_root_pem = read_file(test_material::dev_ca_certificate);
  const auto accepted = get(*make_client(settings), service.url("/health"));
  ASSERT_TRUE(accepted.has_value());
  EXPECT_EQ(accepted->head.status, 200);

  // The same settings with the foreign CA as extra root: a new client made from them refuses the
  // double.
  settings.extra_root_pem = read_file(test_material::foreign_ca_certificate);
  const auto refused = get(*make_client(settings), service.url("/health"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().involves(TransportFault::connect));
}

TEST(HttpsTrust, SiteClientRefusesAMalformedExtraRoot) {
  ClientSettings settings = site_client_settings(SiteClientKind::updates);
  // Looks like PEM but its content is no certificate, so creation fails.
  settings.extra_root_pem = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
  const auto client = HttpsClient::create(settings);
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(client.error(), ClientFault::certificate_invalid);
}

// ---- Addresses, proxies, redirects -------------------------------------------------------------

TEST(HttpsAddress, NonHttpsSchemeFailsWithoutAnyConnection) {
  // The silent listener counts connections, so the test can show that none were made.
  SilentListener listener;
  ServiceDouble service;
  const auto client = make_client(pinned());
  const std::string port = std::to_string(listener.port());
  // Plain http in either case, ftp, no scheme, and http against the live service port are all
  // refused.
  const std::string addresses[] = {
      "http://127.0.0.1:" + port + "/health",
      "HTTP://127.0.0.1:" + port + "/health",
      "ftp://127.0.0.1:" + port + "/health",
      "127.0.0.1:" + port + "/health",
      "http://127.0.0.1:" + std::to_string(service.port()) + "/health",
  };
  for (const auto& address : addresses) {
    const auto reply = get(*client, address);
    ASSERT_FALSE(reply.has_value()) << address;
    EXPECT_EQ(reply.error().reason, "scheme_refused");
    EXPECT_FALSE(reply.error().involves(TransportFault::connect));
    EXPECT_FALSE(reply.error().involves(TransportFault::timeout));
  }
  // The scheme is checked before any socket is opened.
  EXPECT_EQ(listener.connections(), 0U);
  EXPECT_EQ(service.request_count(), 0U);
}

TEST(HttpsAddress, PinnedClientIgnoresProxyVariables) {
  ServiceDouble service;
  SilentListener proxy;
  EnvironmentGuard env;
  // Every proxy variable points at a listener that never answers.
  point_proxies_at(env, "http://127.0.0.1:" + std::to_string(proxy.port()));
  for (const auto kind : {PinnedClientKind::pairing, PinnedClientKind::saved_machines}) {
    const auto reply = get(*make_client(pinned(kind)), service.url("/health"));
    ASSERT_TRUE(reply.has_value()) << reply.error().reason;
    EXPECT_EQ(reply->head.status, 200);
  }
  // Both pinned clients reached the service directly, one request each, and none went through the
  // proxy.
  EXPECT_EQ(proxy.connections(), 0U);
  EXPECT_EQ(service.request_count(), 2U);
}

TEST(HttpsAddress, SiteClientGoesThroughTheSystemProxy) {
  ServiceDouble service;
  SilentListener proxy;
  EnvironmentGuard env;
  point_proxies_at(env, "http://127.0.0.1:" + std::to_string(proxy.port()));
  ClientSettings settings = site_client_settings(SiteClientKind::updates);
  // The silent proxy makes the request end at its limit; the limit leaves a loaded machine room
  // to reach the proxy first.
  settings.connect_timeout = milliseconds(5000);
  settings.total_timeout = milliseconds(5000);
  const auto reply = get(*make_client(settings), service.url("/health"));
  ASSERT_FALSE(reply.has_value());
  // The proxy never answers, so the request ends at its limit, and the proxy saw at least one
  // connection.
  EXPECT_TRUE(reply.error().involves(TransportFault::timeout));
  EXPECT_GE(proxy.connections(), 1U);
  EXPECT_EQ(service.request_count(), 0U);
}

TEST(HttpsAddress, RedirectIsHandedBackNotFollowed) {
  ServiceDouble service;
  // /v1/session answers with a redirect to /health.
  service.script("GET", "/v1/session", ScriptedReply::redirect(service.url("/health")));
  const auto reply = get(*make_client(pinned()), service.url("/v1/session"));
  ASSERT_TRUE(reply.has_value()) << reply.error().reason;
  EXPECT_EQ(reply->head.status, 302);
  ASSERT_NE(reply->head.find("location"), nullptr);
  EXPECT_EQ(*reply->head.find("location"), service.url("/health"));
  // One request only: the client returned the 302 with its location instead of following it.
  ASSERT_EQ(service.request_count(), 1U);
  EXPECT_EQ(service.requests().front().path, "/v1/session");
}

// ---- Time limits and failures -----------------------------------------------------------------

TEST(HttpsFailure, StalledTlsHandshakeIsATimeoutOfTheConnection) {
  SilentListener listener;
  // The listener accepts but never speaks TLS, so the handshake stalls until the 300 ms connect
  // limit of quick_pinned.
  const auto reply =
      get(*make_client(quick_pinned()), "https://127.0.0.1:" + std::to_string(listener.port()) + "/health");
  ASSERT_FALSE(reply.has_value());
  EXPECT_TRUE(reply.error().involves(TransportFault::timeout));
  // A stalled handshake counts as both a timeout and a connection fault.
  EXPECT_TRUE(reply.error().involves(TransportFault::connect));
  EXPECT_EQ(listener.connections(), 1U);
}

TEST(HttpsFailure, ClosedPortIsAConnectionFailure) {
  const auto reply = get(*make_client(pinned()),
                         "https://127.0.0.1:" + std::to_string(test::closed_port()) + "/health");
  ASSERT_FALSE(reply.has_value());
  // A refused connection is a connection fault alone, with no timeout in the chain.
  EXPECT_EQ(reply.error().chain, std::vector{TransportFault::connect});
  EXPECT_EQ(reply.error().reason, "connect_failed");
}

// The port stays refused for the whole test program: nothing else can be given it meanwhile.
TEST(HttpsFailure, ClosedPortCannotBeTakenByAnotherSocket) {
  // closed_port gives the same port on each call.
  const int port = test::closed_port();
  EXPECT_EQ(test::closed_port(), port);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  const int reuse = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  // Even with SO_REUSEADDR, binding the port fails, since it stays taken.
  EXPECT_NE(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

TEST(HttpsFailure, SlowReplyRunsIntoTheTotalLimit) {
  ServiceDouble service;
  ScriptedReply slow;
  slow.stall = true;
  service.script("GET", "/health", slow);
  ClientSettings settings = pinned();
  // Long enough that the connection is made first even on a loaded machine.
  settings.total_timeout = milliseconds(3000);
  const auto reply = get(*make_client(settings), service.url("/health"));
  ASSERT_FALSE(reply.has_value());
  // The connection was made before the stall, so the chain holds the timeout alone, without
  // connect.
  EXPECT_EQ(reply.error().chain, std::vector{TransportFault::timeout});
}

TEST(HttpsFailure, RequestLimitReplacesTheClientsTotalLimit) {
  ServiceDouble service;
  ScriptedReply slow = ScriptedReply::json(200, std::string(4096, ' '));
  // The reply stops after 10 bytes; under the client's own 60000 ms limit, this test would wait a
  // minute.
  slow.stall_after = 10;
  service.script("GET", "/v1/session/usb-catalog", slow);
  ClientSettings settings = pinned();
  settings.total_timeout = milliseconds(60000);
  HttpRequest request(HttpMethod::get, service.url("/v1/session/usb-catalog"));
  // The request's 3000 ms limit applies instead of the client's total limit.
  request.limit(milliseconds(3000));
  const auto reply = make_client(settings)->fetch(request, 65536);
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().chain, std::vector{TransportFault::timeout});
}

TEST(HttpsFailure, ConnectionDroppedInsideTheBodyIsNeitherTimeoutNorConnect) {
  ServiceDouble service;
  ScriptedReply cut = ScriptedReply::json(200, std::string(50000, 'x'));
  // The double drops the connection after 1000 of the 50000 body bytes.
  cut.abort_after = 1000;
  service.script("GET", "/health", cut);
  const auto reply = get(*make_client(pinned()), service.url("/health"));
  ASSERT_FALSE(reply.has_value());
  // A cut inside the body is neither timeout nor connect, only other.
  EXPECT_EQ(reply.error().chain, std::vector{TransportFault::other});
}

// ---- Bodies and headers -----------------------------------------------------------------------

TEST(HttpsBody, LimitIsEnforcedWhileStreaming) {
  ServiceDouble service;
  const auto client = make_client(pinned());
  struct Case {
    std::size_t size;
    bool over;
  };
  // Both sides of the limit: 65535 and 65536 bytes fit, and 65537 is marked over_limit with the
  // body kept at 65536.
  for (const Case c : {Case{65535, false}, Case{65536, false}, Case{65537, true}}) {
    service.script("GET", "/health", ScriptedReply::json(200, std::string(c.size, 'a')));
    const auto reply = get(*client, service.url("/health"), 65536);
    // Going over the limit is no error: the reply comes back with the flag set.
    ASSERT_TRUE(reply.has_value()) << reply.error().reason;
    EXPECT_EQ(reply->over_limit, c.over) << c.size;
    EXPECT_LE(reply->body.size(), 65536U);
    if (!c.over) {
      EXPECT_EQ(reply->body.size(), c.size);
    }
  }
}

TEST(HttpsBody, OversizedReplyIsCutOffBeforeTheServerFinishes) {
  ServiceDouble service;
  // 32 MiB, far more than the 65536 bytes the client keeps.
  service.script("GET", "/health", ScriptedReply::json(200, std::string(32 * 1024 * 1024, 'z')));
  const auto reply = get(*make_client(pinned()), service.url("/health"), 65536);
  ASSERT_TRUE(reply.has_value()) << reply.error().reason;
  EXPECT_TRUE(reply->over_limit);
  EXPECT_LE(reply->body.size(), 65536U);
  // The server could not hand over the whole body: the client stopped reading.
  // The bound only keeps a broken double from hanging the test; the check waits for the server
  // to have started, so it never passes for want of a server that sent anything.
  for (int i = 0; i < 6000 && service.requests().front().reply_bytes_sent == 0; ++i) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  ASSERT_GT(service.requests().front().reply_bytes_sent, 0U);
  EXPECT_FALSE(service.requests().front().reply_complete);
}

class HeadOnly final : public ResponseSink {
 public:
  // Returning false declines the body once the head is seen.
  bool on_head(const HttpResponseHead& head) override {
    status = head.status;
    return false;
  }
  bool on_body(std::span<const std::uint8_t>) override {
    ++pieces;
    return true;
  }
  int status = 0;
  // Counts on_body calls, which a declined body must never make.
  int pieces = 0;
};

TEST(HttpsBody, SinkCanDeclineTheBodyAfterTheHead) {
  ServiceDouble service;
  // A 404 with a 100000-byte body, which the sink declines.
  service.script("GET", "/v1/session", ScriptedReply::json(404, std::string(100000, 'n')));
  HeadOnly sink;
  const auto outcome =
      make_client(pinned())->send(HttpRequest(HttpMethod::get, service.url("/v1/session")), sink);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().reason;
  // stopped reports that the sink ended the exchange, while the head is still returned.
  EXPECT_TRUE(outcome->stopped);
  EXPECT_EQ(outcome->head.status, 404);
  EXPECT_EQ(sink.status, 404);
  EXPECT_EQ(sink.pieces, 0);
}

TEST(HttpsBody, MethodsHeadersAndJsonBodiesReachTheService) {
  ServiceDouble service;
  const auto client = make_client(pinned());
  HttpRequest post(HttpMethod::post, service.url("/v1/networks/join"));
  post.json_body(nlohmann::json{{"publicKey", "k"}, {"code", "12345"}, {"label", "PC"}});
  // bearer adds the "Bearer " prefix the service sees.
  post.bearer(base::Secret::from("ticket-123"));
  ASSERT_TRUE(client->fetch(post, 65536).has_value());
  HttpRequest del(HttpMethod::del, service.url("/v1/session"));
  del.header("X-Vimbo-Ticket", "v1.abc");
  ASSERT_TRUE(client->fetch(del, 65536).has_value());
  HttpRequest empty_post(HttpMethod::post, service.url("/v1/session/decision"));
  ASSERT_TRUE(client->fetch(empty_post, 65536).has_value());

  const auto log = service.requests();
  ASSERT_EQ(log.size(), 3U);
  EXPECT_EQ(log[0].method, "POST");
  // The JSON keys arrive sorted, as nlohmann::json orders object keys: code, label, publicKey.
  EXPECT_EQ(log[0].body, R"({"code":"12345","label":"PC","publicKey":"k"})");
  EXPECT_EQ(log[0].header("Content-Type"), "application/json");
  EXPECT_EQ(log[0].header("Authorization"), "Bearer ticket-123");
  EXPECT_EQ(log[1].method, "DELETE");
  EXPECT_EQ(log[1].header("X-Vimbo-Ticket"), "v1.abc");
  EXPECT_TRUE(log[1].body.empty());
  EXPECT_EQ(log[2].method, "POST");
  // A POST with no body set sends an empty body.
  EXPECT_TRUE(log[2].body.empty());
}

TEST(HttpsBody, HeaderThatIsNotVisibleAsciiIsRefusedBeforeSending) {
  ServiceDouble service;
  const auto client = make_client(pinned());
  // Refused: a CR LF in a value, a DEL byte, bytes above 0x7f, a space in a name, an empty name,
  // and a colon in a name.
  const std::pair<std::string, std::string> refused[] = {
      {"Authorization", "Bearer a\r\nX-Injected: 1"},
      {"Authorization", "Bearer \x7f"},
      {"X-Vimbo-Ticket", "v1.\xc3\xa9"},
      {"Bad Name", "v"},
      {"", "v"},
      {"X:Y", "v"},
  };
  for (const auto& [name, value] : refused) {
    HttpRequest request(HttpMethod::get, service.url("/health"));
    request.header(name, value);
    const auto reply = client->fetch(request, 65536);
    ASSERT_FALSE(reply.has_value()) << name;
    EXPECT_EQ(reply.error().reason, "header_refused");
  }
  // Each one was refused before sending, so the service saw nothing.
  EXPECT_EQ(service.request_count(), 0U);
}

TEST(HttpsPool, ConnectionIsKeptForTheNextRequest) {
  ServiceDouble service(ServiceDouble::Certificate::development, {}, 10);
  {
    const auto client = make_client(pinned());
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(get(*client, service.url("/health")).has_value());
  }
  const auto log = service.requests();
  ASSERT_EQ(log.size(), 3U);
  // The same client port for all three requests shows that one connection served them.
  EXPECT_EQ(log[1].remote_port, log[0].remote_port);
  EXPECT_EQ(log[2].remote_port, log[0].remote_port);
  for (const auto& request : log) EXPECT_EQ(request.version, "HTTP/1.1");
}

TEST(HttpsPool, OneClientServesManyThreadsAtOnce) {
  ServiceDouble service;
  const auto client = make_client(pinned());
  std::vector<std::future<int>> results;
  for (int t = 0; t < 6; ++t) {
    // Six threads make four requests each through the one client; [&] is safe because every future
    // is read before client and service go out of scope.
    results.push_back(std::async(std::launch::async, [&] {
      int ok = 0;
      for (int i = 0; i < 4; ++i) {
        const auto reply = get(*client, service.url("/health"));
        ok += reply && reply->head.status == 200 ? 1 : 0;
      }
      return ok;
    }));
  }
  int total = 0;
  for (auto& r : results) total += r.get();
  // Six times four: each of the 24 requests must succeed.
  EXPECT_EQ(total, 24);
}

}  // namespace
}  // namespace kivo::core
