// The USB scope of a session: the address pair and the names that enter firewall scripts.
#include "usb/usb_connection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivo::usb {
namespace {

TEST(UsbConnection, AddressPairRules) {
  // The interface and session id are fixed to valid values so that only the addresses decide each
  // case. Every literal given here parses, so the dereferences hold.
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

// The cases show these rules. The interface must begin with the exact-case prefix at its very
// start and may have no hyphen. It may be at most 32 characters, since the prefix plus 28 letters
// passes and plus 29 fails. The session id needs at least 8 characters, seven fails, and may
// contain letters, hyphens and underscores but no dot or space. Every failure gives the same
// sentence.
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

}  // namespace
}  // namespace kivo::usb
