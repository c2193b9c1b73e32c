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
#include "pairing/usb_connection.h"

namespace kivo::pairing {
namespace {

constexpr const char* invalid_credential = "Credencial de acesso remoto inválida.";

std::string credential_text(std::uint8_t fill) {
  return base::base64url_encode(std::vector<std::uint8_t>(32, fill));
}

TEST(RemoteCredential, DecodesOnlyTheCanonicalFormOf32NonZeroBytes) {
  const auto decoded = decode_remote_credential(credential_text(0xFB));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->size(), 32u);
  EXPECT_EQ(decoded->data()[31], 0xFB);

  std::string non_canonical = credential_text(0x01);
  non_canonical.back() = 'F';  // 'E' carries the last bits; 'F' sets an unused one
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

TEST(UsbConnection, AddressPairRules) {
  const auto connection = [](const char* local, const char* peer) {
    return UsbConnection{"KivoT12345678", "sess_12345678", *vpn::parse_ipv4(local),
                         *vpn::parse_ipv4(peer)};
  };
  EXPECT_TRUE(validate_usb_connection(connection("10.78.5.1", "10.78.5.2")));
  EXPECT_TRUE(validate_usb_connection(connection("10.78.5.2", "10.78.5.1")));
  for (const auto& [local, peer] : std::vector<std::pair<const char*, const char*>>{
           {"10.78.0.1", "10.78.0.2"},
           {"10.78.5.1", "10.78.5.5"},
           {"10.78.5.0", "10.78.5.1"},
           {"10.78.5.1", "10.78.5.3"},
           {"10.79.5.1", "10.79.5.2"},
           {"10.78.5.1", "10.78.5.1"}}) {
    const auto result = validate_usb_connection(connection(local, peer));
    ASSERT_FALSE(result) << local << " " << peer;
    EXPECT_EQ(result.error().sentence(), "A conexão USB exige o par de IPs da sessão VPN aprovada.");
  }
}

TEST(UsbConnection, InterfaceAndSessionIdRules) {
  struct Case {
    std::string interface;
    std::string session_id;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"KivoT12345678", "abcdefgh", true},
      {"Kivo" + std::string(28, 'a'), "ab-cd_ef", true},
      {"Kivo" + std::string(29, 'a'), "abcdefgh", false},  // 33 characters
      {"kivoT12345678", "abcdefgh", false},
      {"KIVOT12345678", "abcdefgh", false},
      {"KivoT-1234567", "abcdefgh", false},
      {"XKivoT1234567", "abcdefgh", false},
      {"KivoT12345678", "abcdefg", false},
      {"KivoT12345678", "abcd.efgh", false},
      {"KivoT12345678", "abcd efgh", false},
      {"KivoT12345678", "", false},
  };
  for (const auto& c : cases) {
    const UsbConnection connection{c.interface, c.session_id, *vpn::parse_ipv4("10.78.5.1"),
                                   *vpn::parse_ipv4("10.78.5.2")};
    const auto result = validate_usb_connection(connection);
    EXPECT_EQ(result.has_value(), c.valid) << c.interface << " " << c.session_id;
    if (!result) {
      EXPECT_EQ(result.error().sentence(), "Identificador de conexão USB inválido.");
    }
  }
  // The address pair is checked first.
  const UsbConnection both_wrong{"x", "y", *vpn::parse_ipv4("10.78.5.1"), *vpn::parse_ipv4("10.78.5.5")};
  EXPECT_EQ(validate_usb_connection(both_wrong).error().sentence(),
            "A conexão USB exige o par de IPs da sessão VPN aprovada.");
}

TEST(SessionStatusJson, KeysInOrderWithNulls) {
  SessionStatus status;
  EXPECT_EQ(session_status_json(status).dump(),
            R"({"mode":"usb","code":null,"status":"waiting","sessionId":null,"peerLabel":null,)"
            R"("expiresAt":0,"usbTransportReady":false,"vpnStatus":"not_configured",)"
            R"("virtualIp":null,"peerIp":null,"networkReady":false})");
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
  for (const auto* other : {"technician", "Client", "client ", ""}) {
    const auto result = require_edition(state, other);
    ASSERT_FALSE(result) << other;
    EXPECT_EQ(result.error().sentence(), "Esta ação não está disponível nesta edição do aplicativo.");
  }
}

}  // namespace
}  // namespace kivo::pairing
