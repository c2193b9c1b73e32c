// Readers of the account service's replies and the request body writer.
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "account/account_service.h"
#include "account/secret_json.h"

namespace kivo::account {
namespace {

// A code is accepted only if made of lowercase letters and underscores, up to 40 of them, and the
// empty string is accepted too. Upper case, hyphens, digits, a non-string value, a missing key or
// a non-object body give nullopt.
TEST(ApiErrorCode, TakesOnlyShortLowercaseWords) {
  struct Case {
    nlohmann::json body;
    std::optional<std::string> code;
  };
  const Case cases[] = {
      {{{"error", "invalid_credentials"}}, "invalid_credentials"},
      {{{"error", ""}}, ""},
      {{{"error", std::string(40, 'a')}}, std::string(40, 'a')},
      {{{"error", std::string(41, 'a')}}, std::nullopt},
      {{{"error", "Invalid"}}, std::nullopt},
      {{{"error", "rate-limited"}}, std::nullopt},
      {{{"error", "code1"}}, std::nullopt},
      {{{"error", 401}}, std::nullopt},
      {{{"message", "x"}}, std::nullopt},
      {nlohmann::json(nullptr), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(api_error_code(c.body), c.code) << c.body.dump();
}

// The limit counts characters, not bytes: 300 characters in 301 bytes pass and 301 characters
// fail. An empty or null message gives nullopt.
TEST(ApiErrorMessage, TakesOneTo300Characters) {
  const std::string longest = std::string(299, 'a') + "é";  // 300 characters, 301 bytes
  struct Case {
    nlohmann::json body;
    std::optional<std::string> message;
  };
  const Case cases[] = {
      {{{"message", "Senha incorreta."}}, "Senha incorreta."},
      {{{"message", longest}}, longest},
      {{{"message", longest + "a"}}, std::nullopt},
      {{{"message", ""}}, std::nullopt},
      {{{"message", nullptr}}, std::nullopt},
      {{{"error", "x"}}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(api_error_message(c.body), c.message) << c.body.dump();
}

// A ticket needs a lowercase "v1", a middle part of 1 to 1600 characters drawn from letters,
// digits, '-' and '_', and a last part of exactly 86 such characters. Anything other than exactly
// three parts is refused, and '+' or '=' is refused anywhere.
TEST(PairingTicket, HasThreeDottedPartsOfTheRightSizes) {
  const std::string signature(86, 's');
  const std::string body_1600(1600, 'b');
  struct Case {
    std::string ticket;
    bool valid;
  };
  const Case cases[] = {
      {"v1.abc-_09." + signature, true},
      {"v1." + body_1600 + "." + signature, true},
      {"v1." + std::string(1601, 'b') + "." + signature, false},
      {"v1.." + signature, false},
      {"v1.abc." + std::string(85, 's'), false},
      {"v1.abc." + std::string(87, 's'), false},
      {"v1.abc.def." + signature, false},
      {"v2.abc." + signature, false},
      {"V1.abc." + signature, false},
      {"v1.ab+c." + signature, false},
      {"v1.abc." + std::string(85, 's') + "=", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_pairing_ticket(c.ticket), c.valid) << c.ticket;
}

TEST(DeviceName, IsTheComputerNameCutTo64Characters) {
  // COMPUTERNAME is process-wide, so its value is saved here and restored at the end.
  const char* before = std::getenv("COMPUTERNAME");
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;

  ::unsetenv("COMPUTERNAME");
  EXPECT_EQ(device_name(), "");
  ::setenv("COMPUTERNAME", "BANCADA-01", 1);
  EXPECT_EQ(device_name(), "BANCADA-01");
  const std::string accented(70, 'e');
  ::setenv("COMPUTERNAME", ("ç" + accented).c_str(), 1);
  // The name is cut by characters: "ç" plus 63 'e' makes 64 characters even though "ç" takes two
  // bytes.
  EXPECT_EQ(device_name(), "ç" + accented.substr(0, 63));
  ::setenv("COMPUTERNAME", "PC\xff", 1);
  // A value that is not valid UTF-8 gives an empty name.
  EXPECT_EQ(device_name(), "");

  if (saved) {
    ::setenv("COMPUTERNAME", saved->c_str(), 1);
  } else {
    ::unsetenv("COMPUTERNAME");
  }
}

// Quotes, backslashes, control characters and non-ASCII text all come back unchanged after
// parsing. With no fields the text is "{}".
TEST(SecretJson, WritesAnObjectThatReadsBackExactly) {
  const std::string tricky = "a\"b\\c\n\t\x01 é 😀";
  const JsonTextField fields[] = {{"email", "a@b"}, {"password", tricky}};
  const base::Secret text = json_object_text(fields);
  const auto parsed = nlohmann::json::parse(text.view());
  EXPECT_EQ(parsed.at("email"), "a@b");
  EXPECT_EQ(parsed.at("password"), tricky);
  EXPECT_EQ(json_object_text({}).view(), "{}");
}

}  // namespace
}  // namespace kivo::account
