/*
 * Checks small pieces the pairing session relies on: the remote credential decoder's
 * canonical-form rule, the status JSON's key order and nulls, the label made from the computer
 * name, and the exact match of the edition word.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/base64.h"
#include "pairing/machine_label.h"
#include "pairing/pairing_state.h"
#include "pairing/remote_credential.h"
#include "pairing/require_edition.h"
#include "pairing/session_status.h"

namespace kivo::pairing {
namespace {

constexpr const char* invalid_credential = "Credencial de acesso remoto inválida.";

// Unpadded base64url of 32 fill bytes is 43 characters long.
std::string credential_text(std::uint8_t fill) {
  return base::base64url_encode(std::vector<std::uint8_t>(32, fill));
}

TEST(RemoteCredential, DecodesOnlyTheCanonicalFormOf32NonZeroBytes) {
  const auto decoded = decode_remote_credential(credential_text(0xFB));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->size(), 32u);
  // The last byte decodes intact, so the final partial group is read correctly.
  EXPECT_EQ(decoded->data()[31], 0xFB);

  std::string non_canonical = credential_text(0x01);
  non_canonical.back() = 'F';  // 'E' carries the last bits; 'F' sets an unused one
  // Every text in this list is refused with the same sentence, whatever rule it breaks.
  const std::vector<std::string> refused = {
      credential_text(0x00),                   // all zero
      credential_text(0x01) + "=",             // 44 characters
      credential_text(0x01) + "A",             // 44 characters
      credential_text(0x01).substr(0, 42),     // 42 characters
      non_canonical,                           // trailing bits
      base::base64_encode(std::vector<std::uint8_t>(32, 0xFB)).substr(0, 43),  // '+' and '/'
      std::string(43, '*'),
      "",
  };
  for (const auto& text : refused) {
    const auto result = decode_remote_credential(text);
    ASSERT_FALSE(result) << text;
    EXPECT_EQ(result.error().sentence(), invalid_credential);
  }
}

TEST(SessionStatusJson, KeysInOrderWithNulls) {
  SessionStatus status;
  EXPECT_EQ(session_status_json(status).dump(),
            R"({"mode":"usb","code":null,"status":"waiting","sessionId":null,"peerLabel":null,)"
            R"("expiresAt":0,"usbTransportReady":false,"vpnStatus":"not_configured",)"
            R"("virtualIp":null,"peerIp":null,"networkReady":false})");
  // The largest 64-bit expiresAt is written out in full, and the label's angle brackets pass
  // through unescaped.
  status = SessionStatus{"remote", "12345", "approved", "sess_1", "PC <b>", 18446744073709551615u,
                         true, "connected", "10.78.5.1", "10.78.5.2", true};
  EXPECT_EQ(session_status_json(status).dump(),
            R"({"mode":"remote","code":"12345","status":"approved","sessionId":"sess_1",)"
            R"("peerLabel":"PC <b>","expiresAt":18446744073709551615,"usbTransportReady":true,)"
            R"("vpnStatus":"connected","virtualIp":"10.78.5.1","peerIp":"10.78.5.2",)"
            R"("networkReady":true})");
}

TEST(MachineLabel, ComputerNameWithoutControlCharactersAtMost64) {
  EXPECT_EQ(machine_label_from(std::nullopt), "Computador Windows");
  // Invalid UTF-8 falls back to the default label, an empty name stays empty, and only control
  // characters are removed while blanks are kept.
  EXPECT_EQ(machine_label_from("PC\xff"), "Computador Windows");
  EXPECT_EQ(machine_label_from(""), "");
  EXPECT_EQ(machine_label_from("Loja\tCentro"), "LojaCentro");
  EXPECT_EQ(machine_label_from(" Balcão 2 "), " Balcão 2 ");
  EXPECT_EQ(machine_label_from(std::string(70, 'x')), std::string(64, 'x'));
  // Control characters do not count towards the 64.
  EXPECT_EQ(machine_label_from("\x01\x02" + std::string(64, 'y') + "z"), std::string(64, 'y'));
  // Characters, not bytes.
  std::string accents;
  for (int i = 0; i < 70; ++i) accents += "é";
  std::string expected;
  for (int i = 0; i < 64; ++i) expected += "é";
  EXPECT_EQ(machine_label_from(accents), expected);
  EXPECT_EQ(machine_label_from("a\xc2\x85" "b\x7f" "c"), "abc");  // U+0085 and U+007F
}

TEST(MachineLabel, ReadsComputerName) {
  // The value is copied before setenv and restored at the end, and a variable that was absent
  // stays absent because it is unset in between.
  const char* saved = std::getenv("COMPUTERNAME");
  const std::string previous = saved != nullptr ? saved : "";
  ::setenv("COMPUTERNAME", "Bancada\t7", 1);
  EXPECT_EQ(machine_label(), "Bancada7");
  ::unsetenv("COMPUTERNAME");
  EXPECT_EQ(machine_label(), "Computador Windows");
  if (saved != nullptr) ::setenv("COMPUTERNAME", previous.c_str(), 1);
}

TEST(RequireEdition, ExactWordOnly) {
  PairingState state;
  state.role = "client";
  EXPECT_TRUE(require_edition(state, "client"));
  // A different word, other capitals, a trailing blank and the empty string are all refused,
  // because the role is compared as exact text.
  for (const auto* other : {"technician", "Client", "client ", ""}) {
    const auto result = require_edition(state, other);
    ASSERT_FALSE(result) << other;
    EXPECT_EQ(result.error().sentence(), "Esta ação não está disponível nesta edição do aplicativo.");
  }
}

}  // namespace
}  // namespace kivo::pairing
