// The account's page commands: sign-in with the remembered password, sign-out in its order, and
// the remembered login.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "account/account_files.h"
#include "account_double.h"
#include "commands/account_commands.h"

namespace kivo::account {
namespace {

namespace fs = std::filesystem;
using kivo::test::ServiceDouble;

// Members are initialised in declaration order, so the service double can take the platform's
// clock and the AuthState can take the double's endpoint URL while they are being built.
class AccountCommandsTest : public ::testing::Test {
 protected:
  const std::string& demo_email() { return double_.service().account().options().email; }
  const std::string& demo_password() { return double_.service().account().options().password; }

  // A failed Result is recorded as a test failure and turned into JSON null, so the caller's later
  // checks still run.
  nlohmann::ordered_json login(const std::string& email, const std::string& password,
                               bool remember, std::optional<bool> use_saved = std::nullopt) {
    auto reply = auth_login(state_, email, base::Secret::from(password), remember, use_saved);
    EXPECT_TRUE(reply);
    return reply.value_or(nullptr);
  }
  bool gate() { return require_technician_session(state_).has_value(); }
  // Whether the file that keeps the sign-in across restarts is on disk.
  bool session_file_exists() { return fs::exists(*auth_file_path()); }
  // The request paths in the order the double received them.
  std::vector<std::string> paths() {
    std::vector<std::string> out;
    for (const auto& r : double_.requests()) out.push_back(r.path);
    return out;
  }

  test::AccountPlatform platform_;
  ServiceDouble double_{ServiceDouble::Certificate::development, test::on_clock_of(platform_)};
  AuthState state_{test::endpoint_at(double_.url("/vimbo/api/app"))};
};

TEST_F(AccountCommandsTest, LoginRepliesWithTheStatusObject) {
  const auto reply = login(demo_email(), demo_password(), false);
  // The expiry in the reply is now + 7200, the two hours of a sign-in.
  EXPECT_EQ(reply.dump(),
            R"({"status":"active","code":null,"message":null,"technician":{"name":")" +
                double_.service().account().options().name + R"(","email":")" + demo_email() +
                R"("},"sessionExpiresAt":)" + std::to_string(platform_.now() + 7200) + "}");
}

// The typed email is in upper case with blanks around it. The saved password is still used because
// the emails match after trimming and case folding.
TEST_F(AccountCommandsTest, SavedPasswordIsUsedForTheSameEMailInAnyLetterCase) {
  ASSERT_TRUE(save_remembered(demo_email(), demo_password()));
  std::string typed = "  " + demo_email() + " ";
  // The cast to unsigned char keeps std::toupper defined for bytes above 127.
  for (char& c : typed) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  const auto reply = login(typed, "ignored", /*remember=*/true, /*use_saved=*/true);
  EXPECT_EQ(reply["status"], "active");
  // The request body carries the saved email and password, not the typed "ignored".
  const auto body = nlohmann::json::parse(double_.requests().at(0).body);
  EXPECT_EQ(body.at("email"), demo_email());
  EXPECT_EQ(body.at("password"), demo_password());
  // remember=true keeps the saved login.
  EXPECT_TRUE(load_remembered());
}

TEST_F(AccountCommandsTest, SavedPasswordOfAnotherEMailIsNotUsedAndTheSignInEnds) {
  ASSERT_EQ(login(demo_email(), demo_password(), false)["status"], "active");
  ASSERT_TRUE(save_remembered("outra@example.com", demo_password()));
  // Clearing the log makes request_count count only what the second login sends.
  double_.clear_log();

  const auto reply = login(demo_email(), demo_password(), true, true);
  EXPECT_EQ(reply.dump(),
            R"({"status":"signed_out","code":"saved_password_unavailable",)"
            R"("message":"A senha salva não está disponível. Digite sua senha.",)"
            R"("technician":null,"sessionExpiresAt":null})");
  // A saved login for another email is refused before any request is sent, and it also ends the
  // sign-in that was active.
  EXPECT_FALSE(gate());
  EXPECT_EQ(double_.request_count(), 0u);

  // With no saved login at all, the code is the same, even when the typed password is empty.
  remove_remembered();
  EXPECT_EQ(login(demo_email(), "", true, true)["code"], "saved_password_unavailable");
}

TEST_F(AccountCommandsTest, UseSavedFalseOrMissingSignsInWithTheTypedPassword) {
  ASSERT_TRUE(save_remembered(demo_email(), "senha-antiga"));
  // With use_saved false the typed password is sent, and remember=false deletes the saved login.
  EXPECT_EQ(login(demo_email(), demo_password(), false, false)["status"], "active");
  EXPECT_FALSE(load_remembered()) << "a sign-in without remember forgets the login";
  // remember=true with use_saved absent saves the typed password in place of the old one.
  EXPECT_EQ(login(demo_email(), demo_password(), true)["status"], "active");
  EXPECT_EQ(load_remembered()->password.view(), demo_password());
}

TEST_F(AccountCommandsTest, StatusConfirmsAKeptSignInAfterARestart) {
  ASSERT_EQ(login(demo_email(), demo_password(), false)["status"], "active");
  // A new AuthState over the same files starts with its gate closed. auth_status confirms the kept
  // sign-in with the service and then opens the gate.
  AuthState restarted(test::endpoint_at(double_.url("/vimbo/api/app")));
  EXPECT_FALSE(require_technician_session(restarted));
  const auto reply = auth_status(restarted);
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["status"], "active");
  EXPECT_TRUE(require_technician_session(restarted));
}

TEST_F(AccountCommandsTest, LogoutEndsEverythingInOrderAndTellsTheService) {
  ASSERT_EQ(login(demo_email(), demo_password(), true)["status"], "active");
  std::vector<std::string> steps;
  LogoutSteps logout_steps;
  logout_steps.stop_remote_and_wait = [&]() -> Result<void> {
    steps.push_back("stop_remote");
    return {};
  };
  logout_steps.end_pairing_session = [&]() -> Result<void> {
    steps.push_back("end_pairing");
    return {};
  };
  // This step records whether the gate is still open when it runs, so the expected plain
  // "close_viewer" shows the viewer closes before the sign-in ends.
  logout_steps.close_viewer = [&] {
    steps.push_back(gate() ? "close_viewer" : "close_viewer after sign-out");
  };

  const auto reply = auth_logout(state_, logout_steps);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->dump(),
            R"({"status":"signed_out","code":null,"message":"Você saiu da sua conta.",)"
            R"("technician":null,"sessionExpiresAt":null})");
  EXPECT_EQ(steps, (std::vector<std::string>{"stop_remote", "end_pairing", "close_viewer"}));
  EXPECT_FALSE(gate());
  // After logout the kept sign-in file is gone, a logout POST with an empty body reached the
  // service, and the service holds no session.
  EXPECT_FALSE(session_file_exists());
  EXPECT_EQ(paths().back(), "/vimbo/api/app/logout");
  EXPECT_EQ(double_.requests().back().body, "{}");
  EXPECT_TRUE(double_.service().account().sessions().empty());

  // The remembered login survives the sign-out.
  const auto remembered = auth_remembered();
  ASSERT_TRUE(remembered);
  // The remembered login shows the email and whether a password is saved, never the password
  // itself.
  EXPECT_EQ(remembered->dump(), R"({"email":")" + demo_email() + R"(","hasSavedPassword":true})");
}

// When a logout step fails, logout stops and returns that step's error. Later steps do not run,
// and the sign-in, its file and the service are left untouched.
TEST_F(AccountCommandsTest, LogoutThatCannotEndTheSessionsKeepsTheSignIn) {
  ASSERT_EQ(login(demo_email(), demo_password(), false)["status"], "active");
  double_.clear_log();
  bool pairing_ended = false;
  LogoutSteps stop_fails;
  stop_fails.stop_remote_and_wait = [] { return Result<void>(error_from_static("Não parou.")); };
  stop_fails.end_pairing_session = [&] {
    pairing_ended = true;
    return Result<void>();
  };
  auto reply = auth_logout(state_, stop_fails);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().sentence(), "Não parou.");
  EXPECT_FALSE(pairing_ended);

  // stop_remote_and_wait is left unset here. That does not stop the logout, so the error comes
  // from the pairing step.
  LogoutSteps end_fails;
  end_fails.end_pairing_session = [] { return Result<void>(error_from_static("Não encerrou.")); };
  reply = auth_logout(state_, end_fails);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().sentence(), "Não encerrou.");

  EXPECT_TRUE(gate());
  EXPECT_TRUE(session_file_exists());
  EXPECT_EQ(double_.request_count(), 0u);
}

// The restarted state has nothing cached, so logout reads the token from the kept file and sends
// it as a Bearer header.
TEST_F(AccountCommandsTest, LogoutReadsTheKeptSignInWhenNothingIsCached) {
  ASSERT_EQ(login(demo_email(), demo_password(), false)["status"], "active");
  const std::string token = double_.service().account().sessions().at(0).token;
  AuthState restarted(test::endpoint_at(double_.url("/vimbo/api/app")));
  double_.clear_log();
  ASSERT_TRUE(auth_logout(restarted, {}));
  ASSERT_EQ(double_.request_count(), 1u);
  EXPECT_EQ(double_.requests()[0].header("Authorization"), "Bearer " + token);
  EXPECT_FALSE(session_file_exists());
}

// With nothing signed in, logout still succeeds with the signed-out message and sends no request.
TEST_F(AccountCommandsTest, LogoutWithoutAnySignInSendsNothing) {
  const auto reply = auth_logout(state_, {});
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["message"], "Você saiu da sua conta.");
  EXPECT_EQ(double_.request_count(), 0u);
}

// A 500 answer from the service does not keep the sign-in: the local sign-out and the removal of
// the file go ahead regardless.
TEST_F(AccountCommandsTest, LogoutIgnoresTheServicesAnswer) {
  ASSERT_EQ(login(demo_email(), demo_password(), false)["status"], "active");
  double_.script("POST", "/vimbo/api/app/logout", kivo::test::ScriptedReply::json(500, "{}"));
  const auto reply = auth_logout(state_, {});
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["status"], "signed_out");
  EXPECT_FALSE(session_file_exists());
}

// With no usable remembered login the command succeeds with JSON null rather than an error.
TEST_F(AccountCommandsTest, RememberedIsNullWithoutAUsableLogin) {
  const auto reply = auth_remembered();
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->is_null());
}

}  // namespace
}  // namespace kivo::account
