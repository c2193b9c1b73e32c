// Reading session-service replies, the failure sentences and the code and mode checks; the
// reading and the transport sentences also against the service double over real TLS.
#include <gtest/gtest.h>

#include "pairing/service_protocol.h"
#include "support/service_double.h"

namespace kivo::pairing {
namespace {

using std::chrono::milliseconds;
using test::ScriptedReply;
using test::ServiceDouble;

// Checks the pairing service protocol layer: pure functions that map HTTP statuses and transport
// fault chains to sentences, strict readers that turn JSON bodies into records, checks for mode
// words and join codes, and exchange_with_service against a TLS service double. A reply flows from
// exchange_with_service, which caps the body size and returns failure statuses with an empty body,
// into read_service_reply. That function turns a failure status into its sentence and otherwise
// hands the body to a reader such as read_remote_status or read_health. Bodies the readers refuse
// give the one incompatible sentence in these tables.
constexpr std::string_view incompatible = "O servidor enviou uma resposta incompatível.";
constexpr std::string_view over_limit = "Resposta do servidor excedeu o limite permitido.";
constexpr std::string_view timeout_sentence =
    "O servidor demorou a responder. Verifique a internet e tente novamente.";
constexpr std::string_view connect_sentence =
    "Não foi possível abrir uma conexão segura. Verifique a internet e o certificado.";
constexpr std::string_view other_sentence = "Falha na comunicação segura com o servidor.";

// Wraps the body in a Secret, the form read_service_reply takes from the exchange.
ServiceResponse response(int status, std::string_view body) {
  return ServiceResponse{status, base::Secret::from(body)};
}

// Collapses a result to "(read)" or its error sentence so one EXPECT_EQ can cover both outcomes.
template <class Record>
std::string sentence_of(const Result<Record>& result) {
  return result ? std::string("(read)") : result.error().sentence();
}

// Every optional member present and non-null, so each field can be checked to come through.
constexpr std::string_view full_status = R"({
  "mode": "remote", "code": "12345", "status": "approved", "sessionId": "sess_1",
  "peerLabel": "PC", "expiresAt": 1700000000, "usbTransportReady": false,
  "vpn": {"address": "10.78.0.5/32", "peerAddress": "10.78.0.6",
          "serverPublicKey": "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=",
          "endpoint": "127.0.0.1:51829", "allowedIps": ["10.78.0.6/32", "10.78.0.1/32"],
          "mtu": 1280, "persistentKeepalive": 25},
  "networkReady": true, "remoteSecret": "abc"})";

// ---- Sentences -------------------------------------------------------------------------------

TEST(ServiceSentences, StatusTable) {
  // 401 and 410 share a sentence; anything outside the table, including 302, 100, 418 and 500,
  // gets the generic one.
  const std::pair<int, std::string_view> cases[] = {
      {400, "Confira o código informado e tente novamente."},
      {401, "A sessão expirou. Gere um novo código no técnico."},
      {410, "A sessão expirou. Gere um novo código no técnico."},
      {404, "Código não encontrado. Confira o código mostrado no técnico."},
      {409, "Esta sessão já está em uso ou não permite essa ação."},
      {429, "Muitas tentativas. Aguarde um momento antes de tentar novamente."},
      {503, "O servidor está temporariamente indisponível."},
      {418, "O servidor não conseguiu concluir a operação."},
      {302, "O servidor não conseguiu concluir a operação."},
      {500, "O servidor não conseguiu concluir a operação."},
      {100, "O servidor não conseguiu concluir a operação."},
  };
  for (const auto& [status, sentence] : cases) {
    EXPECT_EQ(server_status_message(status), sentence) << status;
  }
}

TEST(ServiceSentences, TransportOrderOverTheWholeChain) {
  using core::TransportFault;
  // The chain's most specific fault wins whatever its position: timeout over connect over other,
  // so {other, connect, timeout} gives the timeout sentence and an empty chain gives other.
  const std::pair<std::vector<TransportFault>, std::string_view> cases[] = {
      {{TransportFault::timeout}, timeout_sentence},
      {{TransportFault::connect}, connect_sentence},
      {{TransportFault::other}, other_sentence},
      {{}, other_sentence},
      {{TransportFault::connect, TransportFault::timeout}, timeout_sentence},
      {{TransportFault::other, TransportFault::connect}, connect_sentence},
      {{TransportFault::other, TransportFault::connect, TransportFault::timeout}, timeout_sentence},
  };
  for (const auto& [chain, sentence] : cases) {
    EXPECT_EQ(transport_error_message(core::TransportError{chain, "test"}), sentence);
  }
}

// ---- Strict reading --------------------------------------------------------------------------

TEST(ServiceReplies, FullStatusIsReadMemberByMember) {
  const auto status = read_service_reply(response(200, full_status), read_remote_status);
  ASSERT_TRUE(status.has_value()) << status.error().sentence();
  EXPECT_EQ(status->mode, "remote");
  EXPECT_EQ(status->code, "12345");
  EXPECT_EQ(status->status, "approved");
  EXPECT_EQ(status->session_id, "sess_1");
  EXPECT_EQ(status->peer_label, "PC");
  EXPECT_EQ(status->expires_at, 1700000000U);
  EXPECT_FALSE(status->usb_transport_ready);
  ASSERT_TRUE(status->vpn.has_value());
  EXPECT_EQ(status->vpn->peer_address, "10.78.0.6");
  EXPECT_EQ(status->vpn->mtu, 1280);
  EXPECT_TRUE(status->network_ready);
  ASSERT_TRUE(status->remote_secret.has_value());
  EXPECT_EQ(status->remote_secret->view(), "abc");
}

TEST(ServiceReplies, StatusReadingTable) {
  // base holds four members the status reader requires; networkReady is the fifth.
  const std::string base =
      R"("status":"waiting","sessionId":"s","expiresAt":1,"usbTransportReady":false)";
  struct Case {
    std::string body;
    bool readable;
  };
  // Unknown members are ignored and keys compare case-sensitively, so NetworkReady is just an
  // extra member while networkready leaves a required one missing. Duplicates are refused even
  // with equal values, optional members may be null but not mistyped, and trailing whitespace is
  // allowed while trailing values or an array root are not.
  const Case cases[] = {
      {"{" + base + R"(,"networkReady":false})", true},
      {"{" + base + "}", false},  // networkReady missing
      {"{" + base + R"(,"networkReady":false,"extra":[1,{"x":2}]})", true},
      {"{" + base + R"(,"networkReady":false,"NetworkReady":1})", true},
      {"{" + base + R"(,"networkready":false})", false},
      {"{" + base + R"(,"networkReady":null})", false},
      {"{" + base + R"(,"networkReady":"false"})", false},
      {"{" + base + R"(,"networkReady":false,"networkReady":false})", false},
      {"{" + base + R"(,"networkReady":false,"status":"waiting"})", false},
      {"{" + base + R"(,"networkReady":false,"mode":null})", false},
      {"{" + base + R"(,"networkReady":false,"mode":7})", false},
      {"{" + base + R"(,"networkReady":false,"code":null,"peerLabel":null,"vpn":null,"remoteSecret":null})", true},
      {"{" + base + R"(,"networkReady":false,"code":12345})", false},
      {"{" + base + R"(,"networkReady":false,"vpn":{"mtu":1280}})", false},
      {"{" + base + R"(,"networkReady":false,"vpn":"none"})", false},
      {"{" + base + R"(,"networkReady":false,"remoteSecret":5})", false},
      {R"({"sessionId":"s","expiresAt":1,"usbTransportReady":false,"networkReady":false})", false},
      {R"({"status":null,"sessionId":"s","expiresAt":1,"usbTransportReady":false,"networkReady":false})", false},
      {"{" + base + R"(,"networkReady":false})" + "\n\n\r\n\t ", true},
      {"{" + base + R"(,"networkReady":false}{})", false},
      {"{" + base + R"(,"networkReady":false} 1)", false},
      {"[{" + base + R"(,"networkReady":false}])", false},
      {"", false},
      {"   ", false},
      {"null", false},
  };
  for (const auto& c : cases) {
    const auto status = read_service_reply(response(200, c.body), read_remote_status);
    EXPECT_EQ(status.has_value(), c.readable) << c.body;
    // The sentence is checked only where refusal was expected and happened; an unexpected read is
    // already reported above.
    if (!c.readable && !status) {
      EXPECT_EQ(status.error().sentence(), incompatible);
    }
  }
}

// With mode absent the record takes default_service_mode, which is "usb".
TEST(ServiceReplies, ModeDefaultsToUsb) {
  const auto status = read_service_reply(
      response(200, R"({"status":"waiting","sessionId":"s","expiresAt":0,"usbTransportReady":false,"networkReady":false})"),
      read_remote_status);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->mode, "usb");
  EXPECT_EQ(status->mode, default_service_mode());
}

TEST(ServiceReplies, ExpiryIsAnUnsignedIntegerBelowTwoToThe64) {
  // Only a plain JSON integer that fits in 64 unsigned bits is read: 18446744073709551615 is
  // accepted, one more is refused, and 1.0 and 1e3 are refused although their values are whole.
  const std::pair<std::string, bool> cases[] = {
      {"0", true},
      {"18446744073709551615", true},
      {"18446744073709551616", false},
      {"-1", false},
      {"1.5", false},
      {"1.0", false},
      {"1e3", false},
      {"\"1700000000\"", false},
      {"true", false},
      {"null", false},
  };
  for (const auto& [value, readable] : cases) {
    const std::string body = R"({"status":"waiting","sessionId":"s","usbTransportReady":false,"networkReady":false,"expiresAt":)" + value + "}";
    const auto status = read_service_reply(response(200, body), read_remote_status);
    EXPECT_EQ(status.has_value(), readable) << value;
  }
}

// The token must appear once as a string, and the session members are still required, so a body
// with only a token is refused.
TEST(ServiceReplies, AuthenticatedNeedsExactlyOneTextToken) {
  const std::string rest = R"("status":"waiting","sessionId":"s","expiresAt":1,"usbTransportReady":false,"networkReady":false)";
  const auto good = read_service_reply(response(200, R"({"token":"0123456789abcdef",)" + rest + "}"),
                                       read_authenticated);
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(good->token.view(), "0123456789abcdef");
  EXPECT_EQ(good->session.session_id, "s");
  const std::string unreadable[] = {"{" + rest + "}", R"({"token":"a","token":"b",)" + rest + "}",
                                    R"({"token":12,)" + rest + "}", R"({"token":null,)" + rest + "}",
                                    R"({"token":"abc"})"};
  for (const auto& body : unreadable) {
    EXPECT_EQ(sentence_of(read_service_reply(response(200, body), read_authenticated)), incompatible) << body;
  }
}

TEST(ServiceReplies, HealthAndDeleted) {
  // Extra members such as "v" are ignored; usbTransportReady is required and ok must be a boolean.
  const auto health = read_service_reply(response(200, R"({"ok":true,"usbTransportReady":false,"v":2})"), read_health);
  ASSERT_TRUE(health.has_value());
  EXPECT_TRUE(health->ok);
  EXPECT_FALSE(health->usb_transport_ready);
  EXPECT_EQ(sentence_of(read_service_reply(response(200, R"({"ok":true})"), read_health)), incompatible);
  EXPECT_EQ(sentence_of(read_service_reply(response(200, R"({"ok":1,"usbTransportReady":false})"), read_health)), incompatible);

  // A 204 counts as success and its body is read; ok false is still a readable record, while "{}"
  // lacks ok.
  const auto deleted = read_service_reply(response(204, R"({"ok":false})"), read_deleted);
  ASSERT_TRUE(deleted.has_value());
  EXPECT_FALSE(deleted->ok);
  EXPECT_EQ(sentence_of(read_service_reply(response(200, "{}"), read_deleted)), incompatible);
}

TEST(ServiceReplies, FailureStatusGivesItsSentenceWithoutReadingTheBody) {
  // A valid deleted body is still ignored for each status here, including 199, 300 and 302, and
  // each result carries server_status_message of that status.
  for (const int status : {400, 401, 404, 409, 410, 429, 503, 302, 199, 300}) {
    const auto read = read_service_reply(response(status, R"({"ok":true})"), read_deleted);
    ASSERT_FALSE(read.has_value()) << status;
    EXPECT_EQ(read.error().sentence(), server_status_message(status));
  }
}

// ---- Checks ----------------------------------------------------------------------------------

TEST(ServiceChecks, ModeWords) {
  // Only the exact lower-case words usb and remote pass; case, padding and other words all give
  // the invalid-mode sentence.
  EXPECT_TRUE(check_service_mode("usb").has_value());
  EXPECT_TRUE(check_service_mode("remote").has_value());
  for (const std::string_view mode : {"", "USB", "Remote", "remote ", "desktop"}) {
    const auto checked = check_service_mode(mode);
    ASSERT_FALSE(checked.has_value()) << mode;
    EXPECT_EQ(checked.error().sentence(), "Modo de atendimento inválido.");
  }
}

TEST(ServiceChecks, JoinCodes) {
  constexpr std::string_view invalid = "Código inválido.";
  constexpr std::string_view five = "Informe os 5 números mostrados no aplicativo do técnico.";
  // Thirty spaces, the code and twenty-nine spaces make 64 characters, the longest input accepted;
  // one more space gives the invalid sentence.
  const std::string padded = std::string(30, ' ') + "54321" + std::string(29, ' ');
  ASSERT_EQ(padded.size(), 64U);
  // Surrounding Unicode whitespace is trimmed, but a zero-width space, inner space, full-width
  // digits, letters or a count other than five give the five-digits sentence.
  const std::pair<std::string, std::string_view> cases[] = {
      {"12345", "12345"},
      {" \t12345\r\n", "12345"},
      {padded, "54321"},
      {"\u3000\u00a012345\u2028\u0085", "12345"},
      {std::string(65, ' '), invalid},
      {padded + " ", invalid},
      {"123 45", five},
      {"1234", five},
      {"123456", five},
      {"\uff11\uff12\uff13\uff14\uff15", five},
      {"abcde", five},
      {"", five},
      {"     ", five},
      {"12345\u200b", five},
  };
  for (const auto& [text, expected] : cases) {
    const auto code = check_join_code(text);
    EXPECT_EQ(code ? *code : code.error().sentence(), expected) << text;
  }
}

// ---- Over real TLS ---------------------------------------------------------------------------

class ServiceExchange : public ::testing::Test {
 protected:
  ServiceExchange() {
    // The production limits, so an answer never misses them on a loaded machine; the cases that
    // must time out give a short limit of their own.
    client_ =
        *core::HttpsClient::create(core::pinned_client_settings(core::PinnedClientKind::pairing));
  }

  // Per-request time limit only when given; otherwise the client's own limits apply.
  Result<ServiceResponse> get(const std::string& url, std::optional<milliseconds> limit = {}) {
    core::HttpRequest request(core::HttpMethod::get, url);
    if (limit) request.limit(*limit);
    return exchange_with_service(*client_, request);
  }

  ServiceDouble service_;
  std::shared_ptr<core::HttpsClient> client_;
};

TEST_F(ServiceExchange, BodyOfExactlyTheLimitIsRead) {
  // Padded with spaces to exactly service_reply_limit bytes; trailing whitespace is valid, so it
  // still reads as ok true.
  std::string body = R"({"ok":true})";
  body.resize(service_reply_limit, ' ');
  service_.script("DELETE", "/v1/session", ScriptedReply::json(200, body));
  const auto reply = exchange_with_service(*client_, core::HttpRequest(core::HttpMethod::del, service_.url("/v1/session")));
  ASSERT_TRUE(reply.has_value()) << reply.error().sentence();
  EXPECT_EQ(reply->body.size(), service_reply_limit);
  const auto deleted = read_service_reply(*reply, read_deleted);
  ASSERT_TRUE(deleted.has_value());
  EXPECT_TRUE(deleted->ok);
}

TEST_F(ServiceExchange, OneByteMoreIsRefusedWhileStreaming) {
  // One byte over the limit and a body of 4 MiB both give the over-limit sentence instead of a
  // reply.
  for (const std::size_t size : {service_reply_limit + 1, std::size_t{4} << 20}) {
    std::string body = R"({"ok":true})";
    body.resize(size, ' ');
    service_.script("GET", "/v1/session", ScriptedReply::json(200, body));
    const auto reply = get(service_.url("/v1/session"));
    ASSERT_FALSE(reply.has_value()) << size;
    EXPECT_EQ(reply.error().sentence(), over_limit);
  }
}

TEST_F(ServiceExchange, FailureStatusIsNotRead) {
  // A 410 with a 4 MiB body comes back as a reply with an empty body, so failure statuses skip the
  // body and never hit the limit.
  service_.script("GET", "/v1/session", ScriptedReply::json(410, std::string(4 << 20, 'x')));
  const auto reply = get(service_.url("/v1/session"));
  ASSERT_TRUE(reply.has_value()) << reply.error().sentence();
  EXPECT_EQ(reply->status, 410);
  EXPECT_TRUE(reply->body.empty());
  EXPECT_EQ(sentence_of(read_service_reply(*reply, read_remote_status)),
            "A sessão expirou. Gere um novo código no técnico.");
}

TEST_F(ServiceExchange, EmptySuccessfulBodyIsIncompatible) {
  // An empty 200 body passes the exchange; only reading refuses it.
  service_.script("GET", "/health", ScriptedReply::json(200, ""));
  const auto reply = get(service_.url("/health"));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(sentence_of(read_service_reply(*reply, read_health)), incompatible);
}

TEST_F(ServiceExchange, RedirectIsAFailureStatus) {
  // The redirect is not followed: 302 comes back as the status and the double sees one request.
  service_.script("GET", "/v1/session", ScriptedReply::redirect(service_.url("/health")));
  const auto reply = get(service_.url("/v1/session"));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 302);
  EXPECT_EQ(sentence_of(read_service_reply(*reply, read_remote_status)),
            "O servidor não conseguiu concluir a operação.");
  EXPECT_EQ(service_.request_count(), 1U);
}

TEST_F(ServiceExchange, TransportSentences) {
  test::SilentListener silent;
  ServiceDouble foreign(ServiceDouble::Certificate::foreign);
  // Aborted after 100 bytes of the body, this case gives the other-fault sentence.
  ScriptedReply cut = ScriptedReply::json(200, std::string(30000, ' '));
  cut.abort_after = 100;
  service_.script("GET", "/v1/session", cut);
  // Stalls after 10 bytes; with a 300 ms limit this case gives the timeout sentence.
  ScriptedReply stalled = ScriptedReply::json(200, std::string(3000, ' '));
  stalled.stall_after = 10;
  service_.script("GET", "/v1/session/usb-catalog", stalled);

  struct Case {
    std::string url;
    std::optional<milliseconds> limit;
    std::string_view sentence;
  };
  // The silent listener with a 300 ms limit times out; a closed port and a foreign certificate
  // give the connect sentence; plain http to the TLS port gives the other sentence.
  const Case cases[] = {
      {"https://127.0.0.1:" + std::to_string(silent.port()) + "/health", milliseconds(300),
       timeout_sentence},
      {"https://127.0.0.1:" + std::to_string(test::closed_port()) + "/health", {}, connect_sentence},
      {foreign.url("/health"), {}, connect_sentence},
      {service_.url("/v1/session"), {}, other_sentence},
      {service_.url("/v1/session/usb-catalog"), milliseconds(300), timeout_sentence},
      {"http://127.0.0.1:" + std::to_string(service_.port()) + "/health", {}, other_sentence},
  };
  for (const auto& c : cases) {
    const auto reply = get(c.url, c.limit);
    ASSERT_FALSE(reply.has_value()) << c.url;
    EXPECT_EQ(reply.error().sentence(), c.sentence) << c.url;
  }
}

}  // namespace
}  // namespace kivo::pairing
