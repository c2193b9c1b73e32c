// The technician's USB commands against a customer's server on the session tunnel: the listing
// lets go of the pairing lock for its exchange (a status poll goes on meanwhile) and refuses a
// reply that arrives for a session no longer there; an import reads the list afresh and refuses
// a device gone from it or a hub.
#include "commands/usb_commands.h"

#include <gtest/gtest.h>

#include <future>

#include "lifecycle_fixture.h"
#include "pairing/pairing_session.h"
#include "support/usbip_devlist_peer.h"
#include "vpn/vpn_config.h"

namespace kivo::pairing::test {
namespace {

using kivo::test::ScriptedReply;
using test_support::UsbipDeviceSpec;

std::string sentence(const Result<nlohmann::ordered_json>& result) {
  return result ? std::string("success") : result.error().sentence();
}

platform::Ipv4Number address(const char* text) { return vpn::parse_ipv4(text)->value; }

const UsbipDeviceSpec phone{"1-2", 0x18D1, 0x4EE7, 0, 3, {{{0xFF, 0x42, 0x01}}}};
const UsbipDeviceSpec printer{"1-3", 0x04E8, 0x6860, 0, 2, {{{0x07, 0x01, 0x02}}}};
constexpr std::string_view both_names =
    R"({"devices":[{"busId":"1-2","vid":"18d1","pid":"4ee7","name":"Pixel 7"},)"
    R"({"busId":"1-3","vid":"04e8","pid":"6860","name":"Impressora"}]})";

// Long enough that only the test's own release ends a stalled exchange.
const usb::RemoteCatalogLimits patient{std::chrono::seconds(5), std::chrono::seconds(60)};
const usb::RemoteCatalogLimits quick{std::chrono::seconds(2), std::chrono::seconds(5)};

class UsbTunnelCommandsTest : public LifecycleTest {
 protected:
  // An approved USB session of the technician (10.78.5.1) with both tunnels up; the customer's
  // server answers at 10.78.5.2.
  std::shared_ptr<PairingSession> install_usb(std::string_view session_id = "sess_1234abcd") {
    auto session = install(*technician_, "usb", "approved", session_id);
    auto held = technician_->session.lock();
    session->vpn.status = vpn::VpnStatus::connected;
    session->vpn.tunnel_name = "KivoTest1";
    refresh_session_view(*session);
    return session;
  }
  void script_names() {
    service_.script("GET", "/v1/session/usb-catalog", ScriptedReply::json(200, std::string(both_names)));
  }
  // Waits (within a bound that holds on a loaded machine) until the peer holds a request.
  void wait_for_request(const test_support::UsbipDevlistPeer& peer, std::size_t count) {
    for (int i = 0; i < 2000 && peer.requests().size() < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(peer.requests().size(), count);
  }

  std::shared_ptr<PairingState> technician_ = make_state("technician");
  test_support::UsbipDevlistPeer peer_{address("10.78.5.2")};
};

TEST_F(UsbTunnelCommandsTest, AStatusPollCompletesWhileTheListingWaitsForTheServer) {
  install_usb();
  script_names();
  peer_.answer(test_support::devlist_reply({phone}), true);
  auto listing = std::async(std::launch::async,
                            [&] { return list_remote_usb_devices(*technician_, patient); });
  wait_for_request(peer_, 1);

  // The exchange stalls with the lock free: the poll neither waits for it nor ends it.
  auto status = std::async(std::launch::async, [&] { return usbip_status(*technician_); });
  ASSERT_EQ(status.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const auto polled = status.get();
  ASSERT_TRUE(polled) << polled.error().sentence();
  EXPECT_EQ(listing.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  peer_.release();
  ASSERT_EQ(listing.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const auto rows = listing.get();
  ASSERT_TRUE(rows) << rows.error().sentence();
  ASSERT_EQ(rows->size(), 1U);
  EXPECT_EQ((*rows)[0]["busId"], "1-2");
  EXPECT_EQ((*rows)[0]["name"], "Pixel 7");
}

TEST_F(UsbTunnelCommandsTest, ASessionChangedDuringTheExchangeRefusesTheReply) {
  const std::vector<std::pair<std::string, std::function<void()>>> changes{
      {"replaced", [&] { install_usb("sess_5678efgh"); }},
      {"ended", [&] { *technician_->session.lock() = nullptr; }},
  };
  for (const auto& [label, change] : changes) {
    SCOPED_TRACE(label);
    install_usb();
    script_names();
    peer_.answer(test_support::devlist_reply({phone}), true);
    const std::size_t before = peer_.requests().size();
    auto listing = std::async(std::launch::async,
                              [&] { return list_remote_usb_devices(*technician_, patient); });
    wait_for_request(peer_, before + 1);
    change();
    peer_.release();
    ASSERT_EQ(listing.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(sentence(listing.get()), "A sessão mudou durante a consulta USB.");
  }
}

TEST_F(UsbTunnelCommandsTest, AnImportMatchesAListReadAtThatMoment) {
  auto session = install_usb();
  script_names();
  peer_.answer(test_support::devlist_reply({phone, printer}));
  const auto listed = list_remote_usb_devices(*technician_, quick);
  ASSERT_TRUE(listed) << listed.error().sentence();
  ASSERT_EQ(listed->size(), 2U);

  // The customer stopped sharing 1-2 since the page's list: the import reads the server again.
  UsbipDeviceSpec hub = printer;
  hub.interfaces = {{{0x09, 0, 0}}};
  const std::size_t connections = peer_.connections();
  script_names();
  peer_.answer(test_support::devlist_reply({hub}));
  EXPECT_EQ(sentence(attach_usb_device(*technician_, "1-2", quick)),
            "O dispositivo selecionado não está mais no catálogo remoto.");
  EXPECT_EQ(peer_.connections(), connections + 1);

  // 1-3 is still listed, now as a hub: refused before anything runs.
  script_names();
  EXPECT_EQ(sentence(attach_usb_device(*technician_, "1-3", quick)),
            "Hub USB indisponível para importação pelo adaptador.");
  EXPECT_EQ(peer_.connections(), connections + 2);

  auto held = technician_->session.lock();
  EXPECT_TRUE(session->usb.attachments.empty());
  EXPECT_FALSE(session->usb.connection);
  EXPECT_FALSE(session->usb.cleanup_message);
}

}  // namespace
}  // namespace kivo::pairing::test
