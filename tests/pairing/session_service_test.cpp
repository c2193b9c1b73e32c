// The local session service's own rules that the program leans on: each session's /30 inside
// 10.78.0.0/16 (never the first, reused once its session is over, never handed out twice while
// live) and networkReady following both tunnel ends' handshakes with the hub; and its log of the
// requests it answered.
#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/random.h"
#include "kivo/test_material.h"
#include "service_server.h"
#include "session_service.h"
#include "tunnel_hub.h"

namespace kivo::devservice {
namespace {

constexpr int usable_blocks = 16383;  // every /30 of the network but the first

class LocalSessionService : public ::testing::Test {
 protected:
  LocalSessionService() : service_(options()) {}

  ServiceOptions options() {
    ServiceOptions out;
    out.unix_now = [this] { return now_; };
    return out;
  }

  static std::string public_key() { return base::base64_encode(base::random_bytes(32)); }

  // A created session's technician token; empty when refused.
  struct Created {
    int status = 0;
    std::string token;
  };
  Created create(std::string_view mode = "remote", const std::string& key = public_key()) {
    const nlohmann::json body{{"label", "Bancada"}, {"mode", mode}, {"publicKey", key}};
    const auto reply = service_.handle({"POST", "/v1/networks", "Bearer ticket", body.dump()});
    if (reply.status != 200) return {reply.status, {}};
    return {reply.status, nlohmann::json::parse(reply.body).at("token").get<std::string>()};
  }

  ServiceReply call(std::string method, std::string path, const std::string& token,
                    std::string body = {}) {
    return service_.handle({std::move(method), std::move(path), "Bearer " + token, std::move(body)});
  }

  nlohmann::json status_of(const std::string& token) {
    const auto reply = call("GET", "/v1/session", token);
    EXPECT_EQ(reply.status, 200) << reply.body;
    return nlohmann::json::parse(reply.body);
  }

  std::int64_t now_ = 1'700'000'000;
  SessionService service_;
};

TEST(NetworkBlocks, WrapInsideTheNetworkNeverGiveTheFirstAndSkipHeldOnes) {
  std::set<int> held;
  int cursor = 1;
  for (int i = 0; i < usable_blocks; ++i) {
    const auto block = next_free_block(cursor, [&](int b) { return held.contains(b); });
    ASSERT_TRUE(block.has_value());
    held.insert(*block);
  }
  // Every block but the first, each once: the addresses stay inside 10.78.0.0/16.
  EXPECT_EQ(held.size(), static_cast<std::size_t>(usable_blocks));
  EXPECT_EQ(*held.begin(), 1);
  EXPECT_EQ(*held.rbegin(), network_blocks - 1);
  // All held: nothing rather than a block outside the network or one handed out twice.
  EXPECT_FALSE(next_free_block(cursor, [&](int b) { return held.contains(b); }));

  // Freed blocks come back in the counter's order after the wrap.
  held.erase(5000);
  held.erase(17);
  EXPECT_EQ(next_free_block(cursor, [&](int b) { return held.contains(b); }), 17);
  EXPECT_EQ(next_free_block(cursor, [&](int b) { return held.contains(b); }), 5000);

  // A counter left outside the usable range starts again at the first usable block.
  int outside = network_blocks;
  EXPECT_EQ(next_free_block(outside, [](int) { return false; }), 1);
}

TEST_F(LocalSessionService, NetworkReadyFollowsBothTunnelEndsHandshakes) {
  const std::string technician_key = public_key();
  const std::string client_key = public_key();
  const auto created = create("remote", technician_key);
  const std::string code = service_.find_by_token(created.token)->code;
  const nlohmann::json join{{"code", code}, {"label", "Cliente"}, {"publicKey", client_key}};
  const auto joined = service_.handle({"POST", "/v1/networks/join", "", join.dump()});
  ASSERT_EQ(joined.status, 200);
  const std::string client_token = nlohmann::json::parse(joined.body).at("token");

  // Handshakes before the approval count for nothing until the session is approved.
  service_.note_handshake(technician_key, now_);
  service_.note_handshake(client_key, now_);
  EXPECT_FALSE(status_of(created.token).at("networkReady").get<bool>());
  ASSERT_EQ(call("POST", "/v1/session/decision", created.token, R"({"approve":true})").status, 200);
  const auto approved = status_of(created.token);
  EXPECT_TRUE(approved.at("networkReady").get<bool>());
  EXPECT_TRUE(status_of(client_token).at("networkReady").get<bool>());
  // The first session's /30 is the network's second one.
  EXPECT_EQ(approved.at("vpn").at("address"), "10.78.0.5/32");
  EXPECT_EQ(approved.at("vpn").at("peerAddress"), "10.78.0.6");

  // One end stale (180 s without a handshake): not ready; a fresh handshake brings it back.
  now_ += 170;
  service_.note_handshake(technician_key, now_);
  now_ += 10;
  EXPECT_FALSE(status_of(client_token).at("networkReady").get<bool>());
  service_.note_handshake(client_key, now_);
  EXPECT_TRUE(status_of(client_token).at("networkReady").get<bool>());

  // An ended session is never ready, whatever the tunnels do.
  ASSERT_EQ(call("DELETE", "/v1/session", client_token).status, 200);
  const auto closed = status_of(created.token);
  EXPECT_EQ(closed.at("status"), "closed");
  EXPECT_FALSE(closed.at("networkReady").get<bool>());
}

// The hub reads its peers from `wg show <interface> dump`: the interface's own line first, then
// one line a peer (key, preshared key, endpoint, allowed IPs, latest handshake, received, sent,
// keepalive).
TEST(TunnelHubDump, ReadsEachPeersAddressHandshakeAndBytes) {
  const auto peers = parse_hub_dump(
      "cHJpdmF0ZQ==\tcHVibGlj\t51829\toff\n"
      "VGVjaG5pY2lhbg==\t(none)\t10.99.1.2:40112\t10.78.0.5/32\t1765784400\t2676\t4092\toff\n"
      "Q3VzdG9tZXI=\t(none)\t(none)\t10.78.0.6/32\t0\t0\t0\toff\n");
  ASSERT_TRUE(peers);
  ASSERT_EQ(peers->size(), 2u);
  const HubPeer& technician = peers->at("VGVjaG5pY2lhbg==");
  EXPECT_EQ(technician.allowed_ips, "10.78.0.5/32");
  EXPECT_EQ(technician.latest_handshake, 1765784400);
  EXPECT_EQ(technician.received, 2676u);
  EXPECT_EQ(technician.sent, 4092u);
  EXPECT_EQ(peers->at("Q3VzdG9tZXI=").latest_handshake, 0);
  EXPECT_EQ(parse_hub_dump("cHJpdmF0ZQ==\tcHVibGlj\t51829\toff\n")->size(), 0u);
  for (const char* broken : {"", "own\nkey\t(none)\n",
                             "own\nkey\t(none)\t(none)\t10.78.0.5/32\tsoon\t0\t0\toff\n"}) {
    EXPECT_FALSE(parse_hub_dump(broken)) << broken;
  }
}

// One line per request answered, so a client's failed step can be matched with what the service
// saw: method, path, status, the reply's error code and the time taken; never the password, the
// token or anything else of the headers and the body.
TEST(ServiceRequestLog, NamesEachRequestAndItsAnswerWithoutSecrets) {
  std::mutex mutex;
  std::vector<std::string> lines;
  ServerOptions options;
  options.certificate_path = test_material::service_certificate;
  options.key_path = test_material::service_key;
  options.request_log = [&](const std::string& line) {
    const std::lock_guard lock(mutex);
    lines.push_back(line);
  };
  ServiceServer server(options, std::make_shared<SessionService>(ServiceOptions{}));
  ASSERT_TRUE(server.start());
  httplib::SSLClient client("127.0.0.1", server.port());
  client.enable_server_certificate_verification(false);
  const std::string password = "senha-secreta-9";
  const std::string token = "token-secreto-8";
  const auto login = client.Post("/vimbo/api/app/login?from=" + token,
                                 {{"Authorization", "Bearer " + token}},
                                 R"({"appVersion":"1","deviceName":"d","email":"a@b.c","hwid":"h",)"
                                 R"("password":")" + password + R"("})",
                                 "application/json");
  ASSERT_TRUE(login);
  ASSERT_TRUE(client.Get("/health"));
  server.stop();

  ASSERT_EQ(lines.size(), 2u);
  const std::regex refused_login(
      R"(Request: POST /vimbo/api/app/login -> 401 invalid_credentials in [0-9]+ ms)");
  EXPECT_TRUE(std::regex_match(lines[0], refused_login)) << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(Request: GET /health -> 200 in [0-9]+ ms)")))
      << lines[1];
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find(password), std::string::npos) << line;
    EXPECT_EQ(line.find(token), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace kivo::devservice
