// The parameter check before a session opens anything.
#include "remote/authorization_check.h"

#include <gtest/gtest.h>

#include <functional>

#include "remote_fixture.h"

namespace kivo::remote {
namespace {

// Each row changes one field of valid client parameters and states whether the check should pass.
TEST(AuthorizationCheck, Table) {
  struct Case {
    const char* what;
    std::function<void(RemoteStartParams&)> change;
    bool passes;
  };
  // Builds a change that sets both addresses from dotted strings.
  const auto addresses = [](const char* local, const char* peer) {
    return [=](RemoteStartParams& p) {
      p.local_address = *vpn::parse_ipv4(local);
      p.peer_address = *vpn::parse_ipv4(peer);
    };
  };
  // Per these rows, the two ends pass only as host parts 1 and 2 of one /30, in either order,
  // inside 10.78 but outside its first /30; the role is case-sensitive; ids need 32 lowercase hex
  // characters; names start with Kivo, take at most 80 bytes, and accept - and _ but not a space.
  const Case cases[] = {
      {"as given", [](RemoteStartParams&) {}, true},
      {"host parts swapped", addresses("10.78.5.2", "10.78.5.1"), true},
      {"host part 0", addresses("10.78.5.0", "10.78.5.1"), false},
      {"host part 3", addresses("10.78.5.1", "10.78.5.3"), false},
      {"two /30s", addresses("10.78.5.1", "10.78.5.6"), false},
      {"first /30", addresses("10.78.0.1", "10.78.0.2"), false},
      {"outside the network", addresses("10.79.5.1", "10.79.5.2"), false},
      {"same address", addresses("10.78.5.1", "10.78.5.1"), false},
      {"zero credential", [](RemoteStartParams& p) { p.credential = base::Secret(32); }, false},
      {"short credential", [](RemoteStartParams& p) { p.credential = base::Secret::from("x"); }, false},
      {"role", [](RemoteStartParams& p) { p.role = "Client"; }, false},
      {"upper-case id",
       [](RemoteStartParams& p) { p.session_id = "0123456789ABCDEF0123456789abcdef"; }, false},
      {"short id", [](RemoteStartParams& p) { p.session_id.pop_back(); }, false},
      {"80-byte name", [](RemoteStartParams& p) { p.interface_name = "Kivo" + std::string(76, 'a'); }, true},
      {"81-byte name", [](RemoteStartParams& p) { p.interface_name = "Kivo" + std::string(77, 'a'); }, false},
      {"name case", [](RemoteStartParams& p) { p.interface_name = "kivoTest"; }, false},
      {"name characters", [](RemoteStartParams& p) { p.interface_name = "Kivo Test"; }, false},
      {"name with - and _", [](RemoteStartParams& p) { p.interface_name = "Kivo-T_1"; }, true},
  };
  for (const auto& c : cases) {
    // Each case starts from fresh parameters, so changes never accumulate.
    auto params = testing::start_params("client");
    c.change(params);
    const auto checked = check_remote_authorization(params);
    EXPECT_EQ(checked.has_value(), c.passes) << c.what;
    // Every refusal carries the same sentence, whichever field was wrong.
    if (!checked) {
      EXPECT_EQ(checked.error().sentence(), invalid_authorization_sentence);
    }
  }
}

}  // namespace
}  // namespace kivo::remote
