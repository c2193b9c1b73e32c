/*
 * Tests the address, route and key checks on a VPN session's parameters, and the reading of those
 * parameters from JSON. valid_config builds one accepted set. Each refusal case copies it, changes
 * one or a few fields, and expects the sentence of the first failing check. Together the cases fix
 * the order of the checks: the address's /32 suffix, then its parsing and network, then the
 * peer's, then the session pair, then routes and parameters, and the key last. The JSON tests edit
 * one member of a fixed text and expect read_vpn_config to refuse each missing or mistyped member.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "vpn/ipv4.h"
#include "vpn/vpn_config.h"

namespace kivo::vpn {
namespace {

// 32 bytes of 0x01 in standard base64.
constexpr const char* service_key = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=";

VpnConfig valid_config() {
  return VpnConfig{"10.78.5.1/32",
                   "10.78.5.2",
                   service_key,
                   std::string(accepted_vpn_endpoints()[0]),
                   {"10.78.5.2/32", std::string(hub_address) + "/32"},
                   1280,
                   25};
}

TEST(Ipv4, ParsesOnlyPlainDottedDecimal) {
  EXPECT_EQ(parse_ipv4("10.78.5.1"), (Ipv4Address{10u << 24 | 78u << 16 | 5u << 8 | 1u}));
  EXPECT_EQ(parse_ipv4("255.255.255.255"), Ipv4Address{0xFFFFFFFFu});
  EXPECT_EQ(parse_ipv4("0.0.0.0"), Ipv4Address{0});
  // The refused spellings are: three or five parts, a leading zero, an octet above 255, a /32
  // suffix, spaces on either side, an empty part, a sign, a four-digit octet and hex.
  for (const char* bad : {"", "10.78.5", "10.78.5.1.", "10.78.5.01", "10.78.5.256", "10.78.5.1/32",
                          " 10.78.5.1", "10.78.5.1 ", "10.78..1", "+10.78.5.1", "10.78.5.1000",
                          "0x0a.78.5.1"}) {
    // A failed parse tests false, and streaming the text names the spelling that was wrongly
    // accepted.
    EXPECT_FALSE(parse_ipv4(bad)) << bad;
  }
  // Formatting a parsed address gives back the same text, including a three-digit octet.
  EXPECT_EQ(format_ipv4(*parse_ipv4("10.78.200.9")), "10.78.200.9");
}

TEST(Ipv4, SessionPairRules) {
  struct Case {
    const char* a;
    const char* b;
    bool pair;
  };
  const std::vector<Case> cases = {
      {"10.78.5.1", "10.78.5.2", true},
      {"10.78.5.2", "10.78.5.1", true},
      {"10.78.0.5", "10.78.0.6", true},    // the second /30 of the network
      {"10.78.0.1", "10.78.0.2", false},   // the first /30 of the network
      {"10.78.5.1", "10.78.5.5", false},   // different /30
      {"10.78.5.1", "10.78.5.1", false},   // the same address
      {"10.78.5.0", "10.78.5.1", false},
      {"10.78.5.2", "10.78.5.3", false},
      {"10.78.5.1", "10.78.5.0", false},
      {"10.78.5.3", "10.78.5.2", false},
      {"10.79.5.1", "10.79.5.2", false},
      {"10.79.5.1", "10.78.5.2", false},
      {"11.78.5.1", "11.78.5.2", false},
  };
  for (const auto& c : cases) {
    // Every case address parses, so dereferencing the result is valid here.
    EXPECT_EQ(is_session_pair(*parse_ipv4(c.a), *parse_ipv4(c.b)), c.pair) << c.a << " " << c.b;
  }
}

TEST(CheckVpnAddress, ParsesThenRequiresTheProductNetwork) {
  EXPECT_TRUE(check_vpn_address("10.78.5.1"));
  EXPECT_TRUE(check_vpn_address("10.78.0.1"));
  EXPECT_EQ(check_vpn_address("10.78.0.0").error().sentence(), "Endereço fora da rede Kivo.");
  EXPECT_EQ(check_vpn_address("10.79.5.1").error().sentence(), "Endereço fora da rede Kivo.");
  EXPECT_EQ(check_vpn_address("10.78.5").error().sentence(), "Endereço VPN inválido.");
  EXPECT_EQ(check_vpn_address("10.78.5.1/32").error().sentence(), "Endereço VPN inválido.");
}

TEST(AcceptedEndpoints, ThreeEndpointsOnTheServicePort) {
  for (const auto endpoint : accepted_vpn_endpoints()) {
    // Only the port is checked here, through the text ending in :51829.
    EXPECT_TRUE(endpoint.ends_with(":51829")) << endpoint;
  }
}

TEST(ValidateVpnConfig, AcceptsASessionsParametersWithRoutesInEitherOrder) {
  EXPECT_TRUE(validate_vpn_config(valid_config()));
  auto swapped = valid_config();
  // The routes are matched as a set, so their order does not matter.
  std::swap(swapped.allowed_ips[0], swapped.allowed_ips[1]);
  EXPECT_TRUE(validate_vpn_config(swapped));
  // Every accepted endpoint must pass when put into an otherwise valid config.
  for (const auto endpoint : accepted_vpn_endpoints()) {
    auto config = valid_config();
    config.endpoint = std::string(endpoint);
    EXPECT_TRUE(validate_vpn_config(config)) << endpoint;
  }
}

// Each case breaks one thing (sometimes several, to show which check comes first).
TEST(ValidateVpnConfig, RefusesWithTheSentenceOfTheFirstFailingCheck) {
  constexpr const char* suffix = "A VPN exige um endereço /32.";
  constexpr const char* invalid = "Endereço VPN inválido.";
  constexpr const char* outside = "Endereço fora da rede Kivo.";
  constexpr const char* pair = "O par VPN não pertence à mesma sessão.";
  constexpr const char* routes = "A configuração VPN contém rotas ou parâmetros não permitidos.";
  constexpr const char* key = "Chave pública VPN inválida.";
  // The hub route is built from hub_address so that its value can be pinned at the end of the
  // test.
  const std::string hub = std::string(hub_address) + "/32";

  struct Case {
    const char* what;
    // A plain function pointer, so each case's lambda must capture nothing.
    void (*change)(VpnConfig&);
    const char* sentence;
  };
  const std::vector<Case> cases = {
      {"address without /32, everything else wrong too",
       [](VpnConfig& c) {
         // Peer, MTU and key are all broken too, yet the suffix sentence wins, so the suffix check
         // runs before every other check.
         c.address = "10.78.5.1";
         c.peer_address = "x";
         c.mtu = 1;
         c.server_public_key = "x";
       },
       suffix},
      {"address with /24", [](VpnConfig& c) { c.address = "10.78.5.1/24"; }, suffix},
      {"address of three octets", [](VpnConfig& c) { c.address = "10.78.5/32"; }, invalid},
      {"address outside", [](VpnConfig& c) { c.address = "10.79.5.1/32"; }, outside},
      {"network address", [](VpnConfig& c) { c.address = "10.78.0.0/32"; }, outside},
      {"peer with /32", [](VpnConfig& c) { c.peer_address = "10.78.5.2/32"; }, invalid},
      {"peer outside before a bad key", [](VpnConfig& c) {
         // An outside peer is reported ahead of a bad key, so the peer's address checks precede
         // the key check.
         c.peer_address = "10.79.5.2";
         c.server_public_key = "x";
       },
       outside},
      {"pair in the first /30",
       [](VpnConfig& c) {
         // Both addresses pass the network check, but the pair rule excludes the hub's /30.
         c.address = "10.78.0.1/32";
         c.peer_address = "10.78.0.2";
       },
       pair},
      {"different /30", [](VpnConfig& c) { c.peer_address = "10.78.5.5"; }, pair},
      {"same address", [](VpnConfig& c) { c.peer_address = "10.78.5.1"; }, pair},
      {"host part 0", [](VpnConfig& c) { c.address = "10.78.5.0/32"; }, pair},
      {"host part 3 on the peer", [](VpnConfig& c) { c.peer_address = "10.78.5.3"; }, pair},
      {"pair failure before routes",
       [](VpnConfig& c) {
         // With no routes as well, the pair sentence still comes out, so the pair check runs
         // before the route check.
         c.peer_address = "10.78.5.5";
         c.allowed_ips.clear();
       },
       pair},
      {"three routes", [](VpnConfig& c) { c.allowed_ips.push_back("10.78.9.9/32"); }, routes},
      {"hub route missing", [](VpnConfig& c) { c.allowed_ips[1] = "10.78.5.1/32"; }, routes},
      {"peer route twice", [](VpnConfig& c) { c.allowed_ips[1] = "10.78.5.2/32"; }, routes},
      {"peer route with leading zeros", [](VpnConfig& c) { c.allowed_ips[0] = "10.78.05.2/32"; },
       routes},
      {"peer route without /32", [](VpnConfig& c) { c.allowed_ips[0] = "10.78.5.2"; }, routes},
      {"unknown endpoint", [](VpnConfig& c) { c.endpoint = "203.0.113.7:51829"; }, routes},
      {"endpoint on another port", [](VpnConfig& c) { c.endpoint = "127.0.0.1:51820"; }, routes},
      {"mtu 1420", [](VpnConfig& c) { c.mtu = 1420; }, routes},
      {"keep-alive 0", [](VpnConfig& c) { c.persistent_keepalive = 0; }, routes},
      {"routes failure before a bad key",
       [](VpnConfig& c) {
         // MTU is judged together with routes and endpoint, and that check comes before the key.
         c.mtu = 1420;
         c.server_public_key = "x";
       },
       routes},
      {"key of 31 bytes",
       [](VpnConfig& c) { c.server_public_key = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQ=="; }, key},
      {"key of 33 bytes",
       [](VpnConfig& c) { c.server_public_key = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEB"; },
       key},
      {"unpadded key",
       [](VpnConfig& c) { c.server_public_key = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE"; }, key},
      {"key with stray trailing bits",
       [](VpnConfig& c) { c.server_public_key = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQF="; },
       key},
      {"url-safe key",
       [](VpnConfig& c) { c.server_public_key = "_wEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE="; },
       key},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh valid config, so the changes never carry over.
    auto config = valid_config();
    c.change(config);
    const auto result = validate_vpn_config(config);
    // ASSERT stops the test before error() is read on a result that was wrongly accepted.
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().sentence(), c.sentence) << c.what;
  }
  EXPECT_EQ(hub, "10.78.0.1/32");
}

// The result is dereferenced, so the text must be valid JSON.
nlohmann::json parsed(std::string_view text) { return *base::parse_json_strict(text); }

// The closing brace is left off so that each test can add members before closing the object.
constexpr const char* config_json =
    R"({"address":"10.78.5.1/32","peerAddress":"10.78.5.2","serverPublicKey":"k",)"
    R"("endpoint":"127.0.0.1:51829","allowedIps":["10.78.5.2/32","10.78.0.1/32"],)"
    R"("mtu":1280,"persistentKeepalive":25)";

TEST(ReadVpnConfig, ReadsTheSevenMembersAndIgnoresOthers) {
  // Appending an unknown member shows that members beyond the seven are ignored.
  const auto config = read_vpn_config(parsed(std::string(config_json) + R"(,"extra":[1]})"));
  ASSERT_TRUE(config);
  EXPECT_EQ(config->address, "10.78.5.1/32");
  EXPECT_EQ(config->peer_address, "10.78.5.2");
  EXPECT_EQ(config->server_public_key, "k");
  EXPECT_EQ(config->endpoint, "127.0.0.1:51829");
  EXPECT_EQ(config->allowed_ips, (std::vector<std::string>{"10.78.5.2/32", "10.78.0.1/32"}));
  EXPECT_EQ(config->mtu, 1280);
  EXPECT_EQ(config->persistent_keepalive, 25);
}

TEST(ReadVpnConfig, RefusesMissingOrMistypedMembers) {
  // An array and null are not objects, so both are refused.
  EXPECT_FALSE(read_vpn_config(parsed("[]")));
  EXPECT_FALSE(read_vpn_config(parsed("null")));
  // Builds the complete document, then swaps the first occurrence of from for to before reading
  // it. The EXPECT reports a case whose text was not found.
  const auto with = [](const std::string& from, const std::string& to) {
    std::string text = std::string(config_json) + "}";
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return read_vpn_config(parsed(text.replace(at, from.size(), to)));
  };
  // The trailing comma is removed with the member, so the JSON stays valid and only mtu is
  // missing.
  EXPECT_FALSE(with(R"("mtu":1280,)", ""));
  // The refused mtu values are a string, a float with an integral value, and 65536 and -1, which
  // lie just outside 0 to 65535.
  EXPECT_FALSE(with(R"("mtu":1280)", R"("mtu":"1280")"));
  EXPECT_FALSE(with(R"("mtu":1280)", R"("mtu":1280.0)"));
  EXPECT_FALSE(with(R"("mtu":1280)", R"("mtu":65536)"));
  EXPECT_FALSE(with(R"("mtu":1280)", R"("mtu":-1)"));
  EXPECT_FALSE(with(R"("persistentKeepalive":25)", R"("persistentKeepalive":null)"));
  // A null member counts as mistyped, not as absent.
  EXPECT_FALSE(with(R"("peerAddress":"10.78.5.2")", R"("peerAddress":null)"));
  // Routes must be an array whose every element is a string.
  EXPECT_FALSE(with(R"(["10.78.5.2/32","10.78.0.1/32"])", R"(["10.78.5.2/32",1])"));
  EXPECT_FALSE(with(R"(["10.78.5.2/32","10.78.0.1/32"])", R"("10.78.5.2/32")"));
  // Member names are case-sensitive, so "Address" leaves address missing.
  EXPECT_FALSE(with(R"("address")", R"("Address")"));
}

}  // namespace
}  // namespace kivo::vpn
