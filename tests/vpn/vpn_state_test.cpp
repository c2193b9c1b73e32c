/*
 * Tests key derivation, the per-session VPN state, tunnel names and the tunnel configuration text.
 * The tests that look for installed programs run under WithWindowsRoot. That fixture installs a
 * platform whose Windows root is a fake directory tree, and installs the fake programs as each
 * test goes. The state tests run store_vpn_config, reset_vpn_status and vpn_has_leftovers on a
 * plain VpnState and check which fields survive each call.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/hex.h"
#include "platform/platform.h"
#include "support/fake_windows.h"
#include "vpn/tunnel_config.h"
#include "vpn/tunnel_name.h"
#include "vpn/vpn_keys.h"
#include "vpn/vpn_state.h"

namespace kivo::vpn {
namespace {

// The hex is dereferenced after decoding, so it must be valid.
base::Secret secret_of_hex(std::string_view hex) { return base::Secret(*base::hex_decode(hex)); }

// Decodes a base64 key and shows it as lowercase hex, so it can be compared with the published
// test vectors.
std::string hex_of_base64(std::string_view text) { return base::hex_lower(*base::base64_decode(text)); }

// RFC 7748 section 6.1: the private keys are given unclamped; X25519 clamps them.
TEST(VpnKeys, PublicKeyIsX25519OfThePrivateKeyInStandardBase64) {
  const std::string alice =
      public_key_text(secret_of_hex("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb"));
  EXPECT_EQ(hex_of_base64(alice), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  const std::string bob =
      public_key_text(secret_of_hex("5dafade0eaed6963904de9d7bc9a6208e7f665b912b9747ce6c2049c571ebee6"));
  EXPECT_EQ(hex_of_base64(bob), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  // 32 bytes make 11 base64 groups of 4 characters, which is 44 characters with one '=' of
  // padding.
  EXPECT_EQ(alice.size(), 44u);
  // Re-encoding the decoded key gives the same text, so the output is canonical standard base64.
  EXPECT_EQ(alice, base::base64_encode(*base::base64_decode(alice)));
}

// Installs a Windows root for the test and puts the previous platform back afterwards.
class WithWindowsRoot : public ::testing::Test {
 protected:
  // All members are built before this body runs, and previous_ keeps the platform that was current
  // before the fake one. The installed copy points at root_, which lives inside the fixture.
  WithWindowsRoot() : previous_(platform::current()) {
    root_.path = windows_.root();
    platform::Platform installed = previous_;
    installed.windows_root = &root_;
    platform::install(installed);
  }
  // The destructor body runs before root_ is destroyed, so the platform never points at a dead
  // root.
  ~WithWindowsRoot() override { platform::install(previous_); }

  test_support::FakeWindows windows_;
  test_support::FakeWindowsRoot root_;
  platform::Platform previous_;
};

// The status stays needs_install while either program is missing.
TEST_F(WithWindowsRoot, NewStateNeedsInstallUntilBothProgramsExist) {
  auto state = new_vpn_state();
  EXPECT_EQ(state.status, VpnStatus::needs_install);
  windows_.install(test_support::FakeProgram::wireguard);
  EXPECT_EQ(new_vpn_state().status, VpnStatus::needs_install);
  windows_.install(test_support::FakeProgram::wg);
  ASSERT_TRUE(wireguard_programs());
  // wg is found at the fake's own path for it.
  EXPECT_EQ(wireguard_programs()->wg, windows_.path_of(test_support::FakeProgram::wg));
  state = new_vpn_state();
  EXPECT_EQ(state.status, VpnStatus::not_configured);

  // The key pair: 32 stored bytes and their public key; nothing else set.
  ASSERT_EQ(state.private_key.size(), 32u);
  // The stored public key is derived from the stored private key.
  EXPECT_EQ(state.public_key, public_key_text(state.private_key));
  EXPECT_FALSE(state.config || state.config_path || state.tunnel_name || state.service_started ||
               state.pending_operation || state.service_installed);
  // Each call generates a new key pair, so two states never share a private key.
  EXPECT_FALSE(new_vpn_state().private_key == state.private_key);
}

TEST_F(WithWindowsRoot, AFolderInPlaceOfAProgramDoesNotCount) {
  windows_.install(test_support::FakeProgram::wireguard);
  // A directory at wg's path does not count as the program.
  std::filesystem::create_directories(windows_.path_of(test_support::FakeProgram::wg));
  EXPECT_FALSE(wireguard_programs());
}

// There is no fixture here, so the previous platform is put back by hand; an EXPECT failure does
// not return early, so the restore still runs.
TEST(VpnState, WithoutAWindowsRootWireGuardIsMissing) {
  const platform::Platform previous = platform::current();
  platform::Platform installed = previous;
  installed.windows_root = nullptr;
  platform::install(installed);
  EXPECT_FALSE(wireguard_programs());
  EXPECT_EQ(new_vpn_state().status, VpnStatus::needs_install);
  platform::install(previous);
}

// The address carries /32 and the peer does not. The routes list the peer first and then the hub.
VpnConfig session_config(std::string address, std::string peer) {
  return VpnConfig{address + "/32",
                   peer,
                   "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=",
                   std::string(accepted_vpn_endpoints()[0]),
                   {peer + "/32", "10.78.0.1/32"},
                   1280,
                   25};
}

TEST(VpnState, StoresOnlyValidConfigs) {
  VpnState state;
  // Storing nothing when nothing is stored succeeds and leaves the state without a config or
  // addresses.
  EXPECT_TRUE(store_vpn_config(state, std::nullopt));
  EXPECT_FALSE(state.config);
  EXPECT_FALSE(vpn_addresses(state));

  ASSERT_TRUE(store_vpn_config(state, session_config("10.78.5.1", "10.78.5.2")));
  ASSERT_TRUE(vpn_addresses(state));
  // The addresses come back without the /32 suffix.
  EXPECT_EQ(vpn_addresses(state)->local, "10.78.5.1");
  EXPECT_EQ(vpn_addresses(state)->peer, "10.78.5.2");

  auto bad = session_config("10.78.6.1", "10.78.6.2");
  bad.mtu = 1420;
  // A refused config leaves the stored one in place.
  const auto refused = store_vpn_config(state, bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().sentence(), "A configuração VPN contém rotas ou parâmetros não permitidos.");
  EXPECT_EQ(vpn_addresses(state)->local, "10.78.5.1");

  // Storing nothing does not clear a config that was already stored.
  EXPECT_TRUE(store_vpn_config(state, std::nullopt));
  EXPECT_EQ(vpn_addresses(state)->local, "10.78.5.1");
  // The roles can be swapped: host 2 may be local with host 1 as the peer.
  ASSERT_TRUE(store_vpn_config(state, session_config("10.78.6.2", "10.78.6.1")));
  EXPECT_EQ(vpn_addresses(state)->local, "10.78.6.2");
}

// While an installed service or a config path remains, reset gives needs_admin and keeps the
// config. Once neither remains, reset gives not_configured and drops the config.
TEST(VpnState, ResetKeepsTheConfigWhileLeftoversRemain) {
  VpnState state;
  ASSERT_TRUE(store_vpn_config(state, session_config("10.78.5.1", "10.78.5.2")));
  state.status = VpnStatus::connected;
  state.service_installed = true;
  reset_vpn_status(state);
  EXPECT_EQ(state.status, VpnStatus::needs_admin);
  EXPECT_TRUE(state.config);

  state.service_installed = false;
  // Only the path is set; no file is created.
  state.config_path = "/tmp/KivoT12345678.conf";
  EXPECT_TRUE(vpn_has_leftovers(state));
  reset_vpn_status(state);
  EXPECT_EQ(state.status, VpnStatus::needs_admin);

  state.config_path.reset();
  EXPECT_FALSE(vpn_has_leftovers(state));
  reset_vpn_status(state);
  EXPECT_EQ(state.status, VpnStatus::not_configured);
  EXPECT_FALSE(state.config);
}

// The prefix ends in C only for exactly "client", so "Client" gets T. The session id keeps only
// ASCII letters and digits, up to 16 of them. Fewer than 8 is refused: "ab-cd-ef" leaves 6,
// "1234567" has 7 and "ab-cd-ef-gh" leaves 8. "sess_0123456789abcdef" keeps "sess0123456789ab",
// and the UTF-8 letters are dropped.
TEST(TunnelName, KeepsUpToSixteenLettersAndDigits) {
  struct Case {
    const char* session_id;
    const char* edition;
    const char* name;  // nullptr: refused
  };
  const std::vector<Case> cases = {
      {"ab-cd-ef-gh", "client", "KivoCabcdefgh"},
      {"ab-cd-ef-gh", "technician", "KivoTabcdefgh"},
      {"ab-cd-ef", "client", nullptr},
      {"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN", "technician", "KivoTabcdefghijklmnop"},
      {"sess_0123456789abcdef", "technician", "KivoTsess0123456789ab"},
      {"a.b c/d\\e:f*g?h", "client", "KivoCabcdefgh"},
      {"\xc3\xa1\xc3\xa9" "ab12cd34", "client", "KivoCab12cd34"},
      {"1234567", "client", nullptr},
      {"", "technician", nullptr},
      {"ABCDEFGH", "Client", "KivoTABCDEFGH"},
  };
  for (const auto& c : cases) {
    const auto name = make_tunnel_name(c.session_id, c.edition);
    if (c.name == nullptr) {
      ASSERT_FALSE(name) << c.session_id;
      EXPECT_EQ(name.error().sentence(), "Identificador de sessão inválido.");
    } else {
      ASSERT_TRUE(name) << c.session_id;
      EXPECT_EQ(*name, c.name);
    }
  }
}

TEST(TunnelConfig, TextByteForByte) {
  VpnState state;
  state.private_key =
      secret_of_hex("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb");
  auto config = session_config("10.78.5.2", "10.78.5.1");
  // AllowedIPs keeps the given order, here with the hub first, joined by ", ".
  config.allowed_ips = {"10.78.0.1/32", "10.78.5.1/32"};
  config.endpoint = "127.0.0.1:51829";
  // The text is a Secret because it carries the private key.
  const base::Secret text = tunnel_config_text(state, config);
  // PrivateKey is the standard base64 of the RFC private key given above. Address keeps its /32,
  // and PublicKey is the server's key as stored.
  EXPECT_EQ(text.view(),
            "[Interface]\n"
            "PrivateKey = dwfdEzIKpN08UxAdMmUyMz8GB5lxoQdroFr5aF10XLh=\n"
            "Address = 10.78.5.2/32\n"
            "MTU = 1280\n"
            "\n"
            "[Peer]\n"
            "PublicKey = AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=\n"
            "AllowedIPs = 10.78.0.1/32, 10.78.5.1/32\n"
            "Endpoint = 127.0.0.1:51829\n"
            "PersistentKeepalive = 25\n");
}

}  // namespace
}  // namespace kivo::vpn
