// Sign-in, validation and pairing tickets against the account service double over real TLS.
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "account/account_files.h"
#include "account/account_operations.h"
#include "account/account_service.h"
#include "account/hardware_id.h"
#include "account_double.h"
#include "commands/account_commands.h"
#include "support/journal_records.h"

namespace kivo::account {
namespace {

namespace fs = std::filesystem;
using kivo::test::ScriptedReply;
using kivo::test::ServiceDouble;
using std::chrono::seconds;

// Forty 'k' plus "-_9" make 43 characters, so the token also holds a hyphen, an underscore and a
// digit. token43.substr(1) gives the 42-character token that sign-in must refuse.
const std::string token43 = std::string(40, 'k') + "-_9";
// The three paths are the endpoint base "/vimbo/api/app" given to state_ plus the operation. The
// double logs requests by these full paths, and scripted replies are keyed by them.
const std::string login_path = "/vimbo/api/app/login";
const std::string validate_path = "/vimbo/api/app/validate";
const std::string ticket_path = "/vimbo/api/app/pairing-ticket";

// Builds a reply object holding only a technician. Tests splice it after a token by dropping its
// leading "{": `{"token":"…",` + `"technician":{…}}` gives one object with both keys.
std::string technician_json(const std::string& name = "Ana Souza") {
  return R"({"technician":{"name":")" + name + R"(","email":"ana@example.com"}})";
}

// A ticket of three dot-separated parts whose last part is 86 'S'. The ticket tests refuse a
// fourth part and a last part of 85 characters.
std::string valid_ticket() { return "v1.eyJleHAiOjF9." + std::string(86, 'S'); }

// Every test runs against a fresh double and a fresh platform, so sessions, files and journal
// records start empty.
class AccountClientTest : public ::testing::Test {
 protected:
  // The device name sent at sign-in comes from COMPUTERNAME: the first test expects "BANCADA-01"
  // in the body and in the service's session. The destructor removes the variable so it does not
  // outlive the test.
  AccountClientTest() { ::setenv("COMPUTERNAME", "BANCADA-01", 1); }
  ~AccountClientTest() override { ::unsetenv("COMPUTERNAME"); }

  // The credentials are read from the double's own account options, so sign-ins match whatever
  // account the double seeds.
  const std::string& demo_email() { return double_.service().account().options().email; }
  const std::string& demo_password() { return double_.service().account().options().password; }

  AuthStatus sign_in(bool remember = false) {
    return login_technician(state_, demo_email(), base::Secret::from(demo_password()), remember);
  }
  // True only while require_technician_session yields a session. The tests use it as "signed in"
  // after each step.
  bool gate() { return require_technician_session(state_).has_value(); }
  // Dereferences auth_file_path() without a check, so these helpers assume the platform has a
  // local data folder. The fixture's platform provides one.
  bool session_file_exists() { return fs::exists(*auth_file_path()); }
  bool remembered_file_exists() { return fs::exists(*remembered_file_path()); }
  // Counts logged requests to one path. This tells whether a ticket request was preceded by a
  // validation.
  std::size_t count_of(const std::string& path) {
    std::size_t n = 0;
    for (const auto& r : double_.requests()) n += r.path == path ? 1 : 0;
    return n;
  }

  // Member order matters: double_ takes platform_'s clock, and state_ takes double_'s URL.
  // Declaring them in another order would construct from unbuilt members.
  test::AccountPlatform platform_;
  ServiceDouble double_{ServiceDouble::Certificate::development, test::on_clock_of(platform_)};
  AuthState state_{test::endpoint_at(double_.url("/vimbo/api/app"))};
  // The hwid expected in every request body, derived from the fixed machine GUID the platform
  // reports.
  const std::string hwid_ = hardware_id_of(test::fixed_machine_guid);
};

// Sign-in, validation and a ticket send three POSTs with compact JSON bodies whose keys are in
// alphabetical order. The login request carries no Authorization header; the other two carry the
// bearer token of the one session the service created.
TEST_F(AccountClientTest, RequestsCarrySortedBodiesTheBearerTokenAndNoUserAgent) {
  ASSERT_EQ(sign_in().status, AuthWord::active);
  ASSERT_EQ(auth_status_refresh(state_).status, AuthWord::active);
  ASSERT_TRUE(request_pairing_ticket(state_));
  // Still one session after validating and requesting a ticket: neither operation opens a new
  // session on the service.
  const auto sessions = double_.service().account().sessions();
  ASSERT_EQ(sessions.size(), 1u);
  const std::string& token = sessions[0].token;
  EXPECT_EQ(sessions[0].device_name, "BANCADA-01");

  const auto requests = double_.requests();
  ASSERT_EQ(requests.size(), 3u);
  const std::string bodies[] = {
      R"({"appVersion":"0.2.22","deviceName":"BANCADA-01","email":")" + demo_email() +
          R"(","hwid":")" + hwid_ + R"(","password":")" + demo_password() + R"("})",
      R"({"appVersion":"0.2.22","hwid":")" + hwid_ + R"("})",
      R"({"appVersion":"0.2.22","hwid":")" + hwid_ + R"(","scope":"pairing:create"})",
  };
  const std::string paths[] = {login_path, validate_path, ticket_path};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& r = requests[i];
    EXPECT_EQ(r.method, "POST") << i;
    EXPECT_EQ(r.path, paths[i]);
    EXPECT_EQ(r.body, bodies[i]);
    EXPECT_EQ(r.header("Content-Type"), "application/json") << i;
    EXPECT_FALSE(r.has_header("User-Agent")) << i;
    // header() gives "" for a missing header. The next check tells an absent Authorization header
    // apart from an empty one.
    EXPECT_EQ(r.header("Authorization"), i == 0 ? "" : "Bearer " + token) << i;
    EXPECT_EQ(r.has_header("Authorization"), i != 0) << i;
  }
}

// Remembering keeps the session token and login time in session.bin and the login in
// remembered.bin. The session ends 7200 seconds (two hours) after the login time.
TEST_F(AccountClientTest, SignInKeepsTheSessionAndAnswersActive) {
  const AuthStatus status = sign_in(/*remember=*/true);
  EXPECT_EQ(status.status, AuthWord::active);
  EXPECT_EQ(status.technician->email, demo_email());
  EXPECT_EQ(status.session_expires_at, platform_.now() + 7200);
  EXPECT_TRUE(gate());
  const auto kept = load_session_file();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->token.view(), double_.service().account().sessions()[0].token);
  EXPECT_EQ(kept->login_time, platform_.now());
  const auto remembered = load_remembered();
  ASSERT_TRUE(remembered);
  EXPECT_EQ(remembered->email, demo_email());
  EXPECT_EQ(remembered->password.view(), demo_password());

  // A sign-in without remember forgets the remembered login.
  ASSERT_EQ(sign_in(/*remember=*/false).status, AuthWord::active);
  EXPECT_FALSE(remembered_file_exists());
}

// Each round first signs in normally and saves a remembered login, then scripts the login reply
// under test. Every failure must end the earlier sign-in in memory and on disk. Only
// invalid_credentials forgets the remembered login; the other failures keep it.
TEST_F(AccountClientTest, SignInRepliesMapToTheirStatus) {
  // A 301-character message is not shown: the case expects the generic sentence in its place.
  const std::string long_message(301, 'm');
  struct Case {
    const char* what;
    ScriptedReply reply;
    AuthStatus expected;
    bool remembered_kept;
  };
  const AuthStatus refused = refused_account_reply();
  // Error codes with a capital letter or a hyphen are dropped (no code) and give denied. Any 5xx,
  // a malformed token (42 characters, or containing a dot) and a non-JSON body give offline. A
  // blank technician name gives the refused-account reply.
  const Case cases[] = {
      {"wrong password",
       ScriptedReply::json(401, R"({"error":"invalid_credentials","message":"Senha incorreta."})"),
       auth_status_reply(AuthWord::signed_out, "invalid_credentials", "Senha incorreta."), false},
      {"wrong password, unusable message",
       ScriptedReply::json(401, R"({"error":"invalid_credentials","message":")" + long_message + "\"}"),
       auth_status_reply(AuthWord::signed_out, "invalid_credentials", "Não foi possível entrar."),
       false},
      {"account blocked", ScriptedReply::json(403, R"({"error":"blocked"})"),
       auth_status_reply(AuthWord::denied, "blocked", "Não foi possível entrar."), true},
      {"too many tries", ScriptedReply::json(429, R"({"error":"rate_limited","message":"Aguarde."})"),
       auth_status_reply(AuthWord::denied, "rate_limited", "Aguarde."), true},
      {"code with a capital letter", ScriptedReply::json(401, R"({"error":"Invalid_credentials"})"),
       auth_status_reply(AuthWord::denied, std::nullopt, "Não foi possível entrar."), true},
      {"code with a hyphen", ScriptedReply::json(403, R"({"error":"not-allowed"})"),
       auth_status_reply(AuthWord::denied, std::nullopt, "Não foi possível entrar."), true},
      {"server error", ScriptedReply::json(500, R"({"error":"boom","message":"Falhou."})"),
       auth_status_reply(AuthWord::offline, std::nullopt,
                         "O serviço de contas está indisponível. Tente novamente em instantes."),
       true},
      {"token of 42 characters",
       ScriptedReply::json(200, R"({"token":")" + token43.substr(1) + "\"," + technician_json().substr(1)),
       auth_status_reply(AuthWord::offline, std::nullopt,
                         "O serviço de contas está indisponível. Tente novamente em instantes."),
       true},
      {"token with a dot",
       ScriptedReply::json(200, R"({"token":")" + token43.substr(1) + ".\"," + technician_json().substr(1)),
       auth_status_reply(AuthWord::offline, std::nullopt,
                         "O serviço de contas está indisponível. Tente novamente em instantes."),
       true},
      {"not JSON", ScriptedReply::json(200, "<html>"),
       auth_status_reply(AuthWord::offline, std::nullopt,
                         "O serviço de contas está indisponível. Tente novamente em instantes."),
       true},
      {"blank technician name",
       ScriptedReply::json(200, R"({"token":")" + token43 + "\"," + technician_json("  ").substr(1)),
       refused, true},
  };
  for (const Case& c : cases) {
    // Saved before the round's plain sign-in and again after it, because a sign-in without
    // remember removes remembered.bin.
    ASSERT_TRUE(save_remembered("ana@example.com", "segredo"));
    ASSERT_EQ(sign_in().status, AuthWord::active) << c.what;  // a sign-in that the next one ends
    ASSERT_TRUE(save_remembered("ana@example.com", "segredo"));
    // The scripted reply answers only the next login request. The next round's opening sign-in
    // therefore reaches the service's real handler again.
    double_.script("POST", login_path, c.reply);
    EXPECT_EQ(sign_in(), c.expected) << c.what;
    EXPECT_FALSE(gate()) << c.what;
    EXPECT_FALSE(session_file_exists()) << c.what;
    EXPECT_EQ(remembered_file_exists(), c.remembered_kept) << c.what;
  }
}

// Input that fails local checks (blank e-mail, empty password, a 257-byte password) still ends the
// current sign-in. No request reaches the service.
TEST_F(AccountClientTest, UnusableInputEndsThePreviousSignInBeforeAnyRequest) {
  ASSERT_EQ(sign_in().status, AuthWord::active);
  // Clears the log so the final count covers only the refused attempts.
  double_.clear_log();
  EXPECT_EQ(login_technician(state_, " \t ", base::Secret::from("x"), false),
            auth_status_reply(AuthWord::signed_out, "invalid_input", "Informe um e-mail válido."));
  EXPECT_FALSE(gate());
  EXPECT_FALSE(session_file_exists());
  EXPECT_EQ(login_technician(state_, "ana@example.com", base::Secret(), false),
            auth_status_reply(AuthWord::signed_out, "invalid_input", "Informe sua senha."));
  EXPECT_EQ(login_technician(state_, "ana@example.com",
                             base::Secret::from(std::string(257, 'p')), false)
                .code,
            "invalid_input");
  EXPECT_EQ(double_.request_count(), 0u);
}

// The e-mail is trimmed and lower-cased, including the non-ASCII "É" to "é". The password is sent
// exactly as typed, spaces kept.
TEST_F(AccountClientTest, SignInSendsTheEMailTrimmedAndLowerCased) {
  double_.script("POST", login_path,
                 ScriptedReply::json(200, R"({"token":")" + token43 + "\"," + technician_json().substr(1)));
  ASSERT_EQ(login_technician(state_, "  Ana.ÉLIA@Example.COM\n", base::Secret::from(" p "), false)
                .status,
            AuthWord::active);
  const auto body = nlohmann::json::parse(double_.requests().at(0).body);
  EXPECT_EQ(body.at("email"), "ana.élia@example.com");
  EXPECT_EQ(body.at("password"), " p ");
}

// Starts from a sign-in kept from an earlier run: session.bin holds token43 and a login time,
// while the in-memory state is empty.
class KeptSignInTest : public AccountClientTest {
 protected:
  // A kept sign-in from an earlier run: session.bin only, nothing in memory.
  void keep(std::int64_t login_time) { ASSERT_TRUE(save_session_file(token43, login_time)); }
};

// Validation maps replies differently from sign-in: 429 here is offline, not denied. 401 removes
// session.bin. 403 refuses the session but keeps the file. A technician name containing an escaped
// line feed gives the refused-account reply.
TEST_F(KeptSignInTest, ValidationRepliesMapToTheirStatus) {
  const std::string unavailable =
      "O serviço de contas está indisponível. Tente novamente em instantes.";
  struct Case {
    const char* what;
    ScriptedReply reply;
    AuthWord status;
    std::optional<std::string> code;
    std::optional<std::string> message;
    bool file_kept;
  };
  const Case cases[] = {
      {"confirmed", ScriptedReply::json(200, technician_json()), AuthWord::active, std::nullopt,
       std::nullopt, true},
      {"session revoked",
       ScriptedReply::json(401, R"({"error":"session_revoked","message":"Sessão encerrada."})"),
       AuthWord::signed_out, "session_revoked", "Sessão encerrada.", false},
      {"session unknown", ScriptedReply::json(401, "{}"), AuthWord::signed_out, std::nullopt,
       "Sua sessão expirou. Entre novamente.", false},
      {"refused", ScriptedReply::json(403, R"({"error":"device_mismatch"})"), AuthWord::denied,
       "device_mismatch", "Sua conta não tem permissão para continuar. Fale com o suporte.", true},
      {"refused with message", ScriptedReply::json(403, R"({"message":"Conta suspensa."})"),
       AuthWord::denied, std::nullopt, "Conta suspensa.", true},
      {"too many tries", ScriptedReply::json(429, R"({"error":"rate_limited","message":"Aguarde."})"),
       AuthWord::offline, std::nullopt, unavailable, true},
      {"server error", ScriptedReply::json(502, ""), AuthWord::offline, std::nullopt, unavailable,
       true},
      {"technician with a line feed", ScriptedReply::json(200, technician_json("Ana\\nSouza")),
       AuthWord::denied, refused_account_reply().code, refused_account_reply().message, true},
  };
  // The login is 100 seconds old, so an active reply must report expiry from the kept login time
  // (login + 7200), not from the moment of validation.
  const std::int64_t login = platform_.now() - 100;
  for (const Case& c : cases) {
    // A fresh state each round, so only session.bin (rewritten by keep) carries the sign-in, never
    // a session left in memory by the previous round.
    AuthState fresh(test::endpoint_at(double_.url("/vimbo/api/app")));
    keep(login);
    double_.script("POST", validate_path, c.reply);
    const AuthStatus status = auth_status_refresh(fresh);
    EXPECT_EQ(status.status, c.status) << c.what;
    EXPECT_EQ(status.code, c.code) << c.what;
    EXPECT_EQ(status.message, c.message) << c.what;
    EXPECT_EQ(require_technician_session(fresh).has_value(), c.status == AuthWord::active) << c.what;
    EXPECT_EQ(session_file_exists(), c.file_kept) << c.what;
    if (c.status == AuthWord::active) {
      EXPECT_EQ(status.session_expires_at, login + 7200);
    }
  }
  // Every validation sent the token read back from session.bin as its bearer.
  for (const auto& r : double_.requests()) EXPECT_EQ(r.header("Authorization"), "Bearer " + token43);
}

// With no session.bin, refresh answers signed out at once and sends nothing.
TEST_F(KeptSignInTest, WithoutAKeptSignInNoRequestIsMade) {
  EXPECT_EQ(auth_status_refresh(state_),
            auth_status_reply(AuthWord::signed_out, std::nullopt, "Entre com sua conta de técnico."));
  EXPECT_EQ(double_.request_count(), 0u);
}

// Age 7199 seconds still validates with the service. Age exactly 7200 expires locally: the file is
// removed and no second request is sent.
TEST_F(KeptSignInTest, KeptSignInLastsUnderTwoHours) {
  keep(platform_.now() - 7199);
  double_.script("POST", validate_path, ScriptedReply::json(200, technician_json()));
  EXPECT_EQ(auth_status_refresh(state_).status, AuthWord::active);
  EXPECT_EQ(double_.request_count(), 1u);

  // A new state, so the session confirmed in memory by the first half does not count.
  AuthState restarted(test::endpoint_at(double_.url("/vimbo/api/app")));
  keep(platform_.now() - 7200);
  EXPECT_EQ(auth_status_refresh(restarted),
            auth_status_reply(AuthWord::signed_out, "session_expired",
                              "Por segurança, entre novamente a cada 2 horas."));
  EXPECT_FALSE(session_file_exists());
  EXPECT_EQ(double_.request_count(), 1u);
}

// A login time up to 300 seconds in the future still validates. At 301 seconds ahead the session
// counts as expired without any request.
TEST_F(KeptSignInTest, KeptSignInFromTooFarAheadHasExpired) {
  keep(platform_.now() + 301);
  EXPECT_EQ(auth_status_refresh(state_).code, "session_expired");
  EXPECT_EQ(double_.request_count(), 0u);

  AuthState restarted(test::endpoint_at(double_.url("/vimbo/api/app")));
  keep(platform_.now() + 300);
  double_.script("POST", validate_path, ScriptedReply::json(200, technician_json()));
  EXPECT_EQ(auth_status_refresh(restarted).status, AuthWord::active);
}

// Pads the technician JSON with trailing spaces to an exact byte size. A 16384-byte reply is read;
// 16385 bytes gives offline and leaves session.bin in place.
TEST_F(KeptSignInTest, ReplyOf16384BytesIsReadAndALongerOneIsRefused) {
  const auto padded = [](std::size_t size) {
    const std::string json = technician_json();
    return json + std::string(size - json.size(), ' ');
  };
  keep(platform_.now() - 100);
  double_.script("POST", validate_path, ScriptedReply::json(200, padded(16384)));
  EXPECT_EQ(auth_status_refresh(state_).status, AuthWord::active);

  double_.script("POST", validate_path, ScriptedReply::json(200, padded(16385)));
  EXPECT_EQ(auth_status_refresh(state_),
            auth_status_reply(AuthWord::offline, std::nullopt,
                              "O serviço de contas está indisponível. Tente novamente em instantes."));
  EXPECT_TRUE(session_file_exists());
}

// A closed port, and a server whose certificate the development CA did not sign, both give the
// "cannot reach the service" sentence. The foreign server logs no request, so the certificate
// check fails before anything is sent. Neither case removes session.bin.
TEST_F(KeptSignInTest, UnreachableServiceIsOffline) {
  const std::string unreachable =
      "Não foi possível falar com o serviço de contas. Verifique a internet e tente novamente.";
  keep(platform_.now() - 100);
  AuthState closed(test::endpoint_at("https://127.0.0.1:" +
                                     std::to_string(kivo::test::closed_port()) + "/vimbo/api/app"));
  EXPECT_EQ(auth_status_refresh(closed),
            auth_status_reply(AuthWord::offline, std::nullopt, unreachable));

  ServiceDouble foreign(ServiceDouble::Certificate::foreign);
  AuthState impostor(test::endpoint_at(foreign.url("/vimbo/api/app")));
  EXPECT_EQ(auth_status_refresh(impostor),
            auth_status_reply(AuthWord::offline, std::nullopt, unreachable));
  EXPECT_EQ(foreign.request_count(), 0u);
  EXPECT_TRUE(session_file_exists());
}

class PairingTicketTest : public AccountClientTest {
 protected:
  // Each ticket test starts signed in, with the log cleared so counts cover only the ticket
  // requests.
  void SetUp() override {
    ASSERT_EQ(sign_in().status, AuthWord::active);
    double_.clear_log();
  }
  std::string ticket_reply(std::int64_t expires_at, const std::string& ticket = valid_ticket()) {
    return R"({"ticket":")" + ticket + R"(","expiresAt":)" + std::to_string(expires_at) + "}";
  }
};

// The ticket returned is one the service accepts. It was requested with no validation first,
// because the sign-in is recent.
TEST_F(PairingTicketTest, TheServicesTicketIsReturned) {
  const auto ticket = request_pairing_ticket(state_);
  ASSERT_TRUE(ticket) << ticket.error().sentence();
  EXPECT_TRUE(double_.service().account().accepts_ticket(ticket->view()));
  // Signed in a moment ago: no validation first.
  EXPECT_EQ(count_of(validate_path), 0u);
}

// expiresAt must be an integer greater than now and at most now + 65. A fractional number, a
// missing field, a missing ticket, a four-part ticket or a short last part are all refused. Every
// refusal gives the unavailable sentence and leaves the sign-in intact.
TEST_F(PairingTicketTest, TicketMustEndWithin65Seconds) {
  const std::string unavailable =
      "O serviço de contas está indisponível. Tente novamente em instantes.";
  const std::int64_t now = platform_.now();
  struct Case {
    std::string body;
    bool accepted;
  };
  const Case cases[] = {
      {ticket_reply(now), false},
      {ticket_reply(now + 1), true},
      {ticket_reply(now + 65), true},
      {ticket_reply(now + 66), false},
      {R"({"ticket":")" + valid_ticket() + R"(","expiresAt":)" + std::to_string(now + 30) + ".0}", false},
      {R"({"ticket":")" + valid_ticket() + R"("})", false},
      {ticket_reply(now + 30, "v1.a.b." + std::string(86, 'S')), false},
      {ticket_reply(now + 30, "v1.a." + std::string(85, 'S')), false},
      {R"({"expiresAt":)" + std::to_string(now + 30) + "}", false},
  };
  for (const Case& c : cases) {
    double_.script("POST", ticket_path, ScriptedReply::json(200, c.body));
    const auto ticket = request_pairing_ticket(state_);
    ASSERT_EQ(ticket.has_value(), c.accepted) << c.body;
    if (ticket) {
      EXPECT_EQ(ticket->view(), valid_ticket());
    } else {
      EXPECT_EQ(ticket.error().sentence(), unavailable) << c.body;
    }
    EXPECT_TRUE(gate());
  }
}

// 429 and 5xx keep the sign-in. 403 ends it in memory but keeps session.bin. 401 ends both. A
// service message replaces the default sentence when present. A round re-signs in when the
// previous round ended the session.
TEST_F(PairingTicketTest, RepliesMapToTheirSentence) {
  struct Case {
    const char* what;
    ScriptedReply reply;
    std::string sentence;
    bool signed_in_after;
    bool file_kept;
  };
  const Case cases[] = {
      {"too many tries", ScriptedReply::json(429, "{}"), "Muitas tentativas. Aguarde um minuto.",
       true, true},
      {"too many tries, service's message", ScriptedReply::json(429, R"({"message":"Espere 30 s."})"),
       "Espere 30 s.", true, true},
      {"server error", ScriptedReply::json(503, "{}"),
       "O serviço de contas está indisponível. Tente novamente em instantes.", true, true},
      {"refused", ScriptedReply::json(403, "{}"),
       "Sua conta não tem permissão para continuar. Fale com o suporte.", false, true},
      {"refused with message", ScriptedReply::json(403, R"({"message":"Plano vencido."})"),
       "Plano vencido.", false, true},
      {"session unknown", ScriptedReply::json(401, "{}"),
       "Sua sessão não é mais válida. Entre novamente.", false, false},
      {"session unknown with message", ScriptedReply::json(401, R"({"message":"Sessão encerrada."})"),
       "Sessão encerrada.", false, false},
  };
  for (const Case& c : cases) {
    if (!gate()) {
      ASSERT_EQ(sign_in().status, AuthWord::active) << c.what;
    }
    double_.script("POST", ticket_path, c.reply);
    const auto ticket = request_pairing_ticket(state_);
    ASSERT_FALSE(ticket) << c.what;
    EXPECT_EQ(ticket.error().sentence(), c.sentence) << c.what;
    EXPECT_EQ(gate(), c.signed_in_after) << c.what;
    EXPECT_EQ(session_file_exists(), c.file_kept) << c.what;
  }
}

// After 61 seconds the sign-in needs confirming. The first ticket request validates once; the
// second request, right after, reuses that confirmation.
TEST_F(PairingTicketTest, StaleConfirmationIsRenewedOnceForTwoTicketsInARow) {
  platform_.manual_clock().advance(seconds(61));
  ASSERT_TRUE(request_pairing_ticket(state_));
  EXPECT_EQ(count_of(validate_path), 1u);
  ASSERT_TRUE(request_pairing_ticket(state_));
  EXPECT_EQ(count_of(validate_path), 1u);
  EXPECT_EQ(count_of(ticket_path), 2u);
}

// When the renewing validation fails, its sentence is the ticket's error, and no ticket request is
// sent.
TEST_F(PairingTicketTest, FailedRenewalIsTheFailure) {
  platform_.manual_clock().advance(seconds(61));
  double_.script("POST", validate_path, ScriptedReply::json(401, R"({"message":"Sessão encerrada."})"));
  const auto ticket = request_pairing_ticket(state_);
  ASSERT_FALSE(ticket);
  EXPECT_EQ(ticket.error().sentence(), "Sessão encerrada.");
  EXPECT_EQ(count_of(ticket_path), 0u);
}

// After sign-out a ticket request fails locally with the sign-in sentence and sends nothing.
TEST_F(PairingTicketTest, SignedOutGetsTheSignInSentence) {
  ASSERT_TRUE(auth_logout(state_, {}));
  double_.clear_log();
  const auto ticket = request_pairing_ticket(state_);
  ASSERT_FALSE(ticket);
  EXPECT_EQ(ticket.error().sentence(), "Entre com sua conta de técnico.");
  EXPECT_EQ(double_.request_count(), 0u);
}

// Every request leaves one record of its own stage, outcome and reason in the journal, so a failed
// sign-in says which request failed and why; none holds the address, the login or the token.
TEST_F(AccountClientTest, EveryRequestLeavesOneJournalRecordWithoutSecrets) {
  ScriptedReply dropped = ScriptedReply::json(200, technician_json());
  // With abort_after at 0 the double drops the connection instead of replying. The journal records
  // this as receive_failed.
  dropped.abort_after = 0;
  struct Case {
    const char* what;
    std::optional<ScriptedReply> reply;  // nothing: the service answers as itself
    bool closed;                         // sent to a port where nothing listens
    nlohmann::json expected;             // outcome, reasonCode
  };
  const Case cases[] = {
      {"refused", ScriptedReply::json(401, R"({"error":"invalid_credentials"})"), false,
       {"error", "status_401"}},
      {"failed service", ScriptedReply::json(503, "{}"), false, {"error", "status_5xx"}},
      {"dropped connection", dropped, false, {"error", "receive_failed"}},
      {"nothing listening", std::nullopt, true, {"error", "connect_failed"}},
      {"signed in", std::nullopt, false, {"ok", nullptr}},
  };
  // Points at a port where nothing listens, for the connect_failed case.
  AuthState closed(test::endpoint_at("https://127.0.0.1:" +
                                     std::to_string(kivo::test::closed_port()) + "/vimbo/api/app"));
  for (const Case& c : cases) {
    if (c.reply) double_.script("POST", login_path, *c.reply);
    // The result is ignored; only the journal record each attempt leaves is checked.
    static_cast<void>(login_technician(c.closed ? closed : state_, demo_email(),
                                       base::Secret::from(demo_password()), false));
  }
  ASSERT_TRUE(request_pairing_ticket(state_));

  const auto records = test_support::journal_records(platform_);
  // One record per login attempt, plus one for the ticket, in the order made.
  ASSERT_EQ(records.size(), std::size(cases) + 1);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(records[i]["stage"], "account.login") << cases[i].what;
    EXPECT_EQ(nlohmann::json({records[i]["outcome"], records[i]["reasonCode"]}), cases[i].expected)
        << cases[i].what;
  }
  EXPECT_EQ(records.back()["stage"], "account.pairing_ticket");
  EXPECT_EQ(records.back()["outcome"], "ok");
  const std::string token = double_.service().account().sessions().back().token;
  // No journal line may contain the password, the e-mail, the session token or the service's
  // address.
  for (const std::string& line : test_support::journal_lines(platform_)) {
    const std::string address = "127.0.0.1";
    for (const std::string& secret : {demo_password(), demo_email(), token, address}) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }
}

// Sign-out runs while the sign-in's reply is still pending. The sign-in must come back signed out
// with the "session changed" sentence, and neither the session nor the file may survive.
TEST_F(AccountClientTest, SignOutRacingASignInKeepsNothing) {
  // The sign-in's reply is held back until the sign-out has begun.
  ScriptedReply slow = ScriptedReply::json(
      200, R"({"token":")" + token43 + "\"," + technician_json().substr(1));
  // Long enough for the sign-out to begin on a machine loaded several times over.
  slow.delay = std::chrono::milliseconds(3000);
  double_.script("POST", login_path, slow);
  auto signing_in = std::async(std::launch::async, [&] { return sign_in(); });
  // Waits until the login request has reached the double, so the sign-out begins after the sign-in
  // is under way.
  test::wait_for_requests(double_, 1);

  const auto signed_out = auth_logout(state_, {});
  // Blocks until the delayed sign-in returns, after the sign-out has finished.
  const AuthStatus signed_in = signing_in.get();
  ASSERT_TRUE(signed_out);
  EXPECT_EQ((*signed_out)["message"], "Você saiu da sua conta.");
  EXPECT_EQ(signed_in.status, AuthWord::signed_out);
  EXPECT_EQ(signed_in.message, "A sessão foi alterada. Entre novamente.");
  EXPECT_FALSE(gate());
  EXPECT_FALSE(session_file_exists());
}

}  // namespace
}  // namespace kivo::account
