// The customer's device list over real sockets inside the test's own network namespace: the
// good reply joined with the names, every malformed reply, the 64 KiB bound, and the connection's
// and the reply's failures with their journal records.
#include "usb/remote_catalog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "support/journal_records.h"
#include "support/temp_platform.h"
#include "support/usbip_devlist_peer.h"

namespace kivo::usb {
namespace {

using test_support::UsbipDeviceSpec;

// These tests bind tunnel addresses: they must never run in the machine's own namespace.
class OwnNetworkNamespace : public ::testing::Environment {
 public:
  // Compares the network-namespace links of this process and of process 1. The suite fails only
  // when both links are read and name the same namespace, so a link that cannot be read lets the
  // run go on.
  void SetUp() override {
    std::error_code failed;
    const auto self = std::filesystem::read_symlink("/proc/self/ns/net", failed);
    const auto machine = std::filesystem::read_symlink("/proc/1/ns/net", failed);
    if (!failed && self == machine) {
      GTEST_FAIL() << "run inside a network namespace of its own (unshare --net)";
      std::_Exit(2);
    }
  }
};
// Registering the environment while statics are initialised puts the check ahead of every test,
// and Google Test takes ownership of the object.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new OwnNetworkNamespace);

// Dereferences the parsed address without a check, so only well-formed literals may be passed
// here.
platform::Ipv4Number address(const char* text) { return vpn::parse_ipv4(text)->value; }

UsbConnection pair(const char* local = "10.78.5.1", const char* peer = "10.78.5.2") {
  return {"KivoT0123456789abcdef", "sess_0123456789abcdef", *vpn::parse_ipv4(local),
          *vpn::parse_ipv4(peer)};
}

// The fields are bus id, vendor, product, device class 0, speed 3 and interfaces given as class,
// subclass and protocol. The second interface has USB class 8, mass storage, which brings the
// storage warning seen in the JSON below.
const UsbipDeviceSpec phone{"1-2", 0x18D1, 0x4EE7, 0, 3, {{{0xFF, 0x42, 0x01}}, {{0x08, 0x06, 0x50}}}};
// This device has no entry in the names, so a reply holding it counts in the journal but yields no
// row.
const UsbipDeviceSpec other{"1-3", 0x04E8, 0x6860, 0, 2, {}};
// Only 1-2 is named. Its lowercase ids still match the row's uppercase hex, and the padded name
// comes out trimmed.
const NamedCatalog names{{{"1-2", "18d1", "4ee7", " Pixel 7 "}}};
// Both bounds are kept short so the time-out cases end in well under a second.
const RemoteCatalogLimits quick{std::chrono::milliseconds(300), std::chrono::milliseconds(400)};

class RemoteCatalogTest : public ::testing::Test {
 protected:
  // Keeps one stage's journal entries in write order. The tests read back() because the journal
  // gathers every call made during the test.
  std::vector<nlohmann::json> records(std::string_view stage) const {
    std::vector<nlohmann::json> found;
    for (auto& record : test_support::journal_records(platform_)) {
      if (record["stage"] == stage) found.push_back(record);
    }
    return found;
  }
  // Folds success into the word "success" so a single comparison covers both outcomes.
  static std::string sentence(const Result<std::vector<RemoteDevice>>& result) {
    return result ? std::string("success") : result.error().sentence();
  }

  test_support::TempPlatform platform_;
};

TEST_F(RemoteCatalogTest, AGoodReplyJoinedWithTheNames) {
  test_support::UsbipDevlistPeer peer(address("10.78.5.2"));
  auto bytes = test_support::devlist_reply({phone, other});
  bytes.insert(bytes.end(), {1, 2, 3, 4});  // trailing bytes are not read
  peer.answer(bytes);
  // The peer answers with two devices, but only the named one becomes a row.
  const auto rows = fetch_remote_catalog(pair(), names, quick);
  ASSERT_TRUE(rows) << rows.error().sentence();
  ASSERT_EQ(rows->size(), 1U);
  EXPECT_EQ(remote_device_json(rows->front()).dump(),
            R"({"busId":"1-2","name":"Pixel 7","vid":"18D1","pid":"4EE7","deviceClass":0,"speed":3,)"
            R"("interfaces":[{"classCode":255,"subClass":66,"protocol":1},{"classCode":8,"subClass":6,)"
            R"("protocol":80}],"eligible":true,"blockedReason":null,"warning":"O compartilhamento )"
            R"(interrompe o acesso local a este armazenamento. Feche os arquivos e ejete os volumes )"
            R"(com segurança antes de continuar."})");
  ASSERT_EQ(peer.requests().size(), 1U);
  // The only request sent is the USB/IP device-list request: version 0x0111, code 0x8005 and a
  // zero status, eight bytes in all.
  EXPECT_EQ(peer.requests()[0], (std::vector<std::uint8_t>{0x01, 0x11, 0x80, 0x05, 0, 0, 0, 0}));
  EXPECT_EQ(records("usb.remote_connect").back()["outcome"], "ok");
  EXPECT_EQ(records("usb.remote_catalog").back()["outcome"], "ok");
  // The count is the number of devices in the reply (two), not the number of rows returned (one).
  EXPECT_EQ(records("usb.remote_catalog").back()["count"], 2);

  // A hub behind the server is listed but not eligible.
  UsbipDeviceSpec hub = phone;
  // Class 9 is the USB hub class. The row is still returned, with eligible false and a reason.
  hub.interfaces = {{{0x09, 0, 0}}};
  peer.answer(test_support::devlist_reply({hub}));
  const auto hubs = fetch_remote_catalog(pair(), names, quick);
  ASSERT_TRUE(hubs);
  EXPECT_FALSE(hubs->front().eligible);
  EXPECT_EQ(hubs->front().blocked_reason, "Hub USB indisponível para importação pelo adaptador.");
}

TEST_F(RemoteCatalogTest, MalformedReplies) {
  test_support::UsbipDevlistPeer peer(address("10.78.5.2"));
  // One encoded device record; each case below cuts or alters a copy of it.
  auto record = test_support::devlist_device(phone);
  const auto with_record = [](std::vector<std::uint8_t> device) {
    auto bytes = test_support::devlist_header(1);
    bytes.insert(bytes.end(), device.begin(), device.end());
    return bytes;
  };
  auto no_nul = record;
  // Bytes 256 to 287 are the 32-byte bus-id field after the 256-byte path, so filling all of them
  // leaves no NUL.
  std::fill(no_nul.begin() + 256, no_nul.begin() + 288, 'x');
  auto bad_utf8 = record;
  // The first bus-id byte becomes 0xFF, which cannot start valid UTF-8.
  bad_utf8[256] = static_cast<std::uint8_t>(0xFF);
  auto leading_zero = test_support::devlist_device({"01-2", 0x18D1, 0x4EE7, 0, 3, {}});
  // Covers a nonzero status, version 0x0110, a device count of 129 over the limit, and six bytes
  // short of the 12-byte header. It also covers 300 bytes stopping inside the fixed record and two
  // bytes cut from the last 4-byte interface.
  const std::pair<std::vector<std::uint8_t>, std::string> cases[] = {
      {test_support::devlist_header(0, 0x0111, 1), "Versão ou resposta USB/IP incompatível."},
      {test_support::devlist_header(0, 0x0110), "Versão ou resposta USB/IP incompatível."},
      {test_support::devlist_header(129), "Catálogo USB/IP remoto excedeu o limite."},
      {std::vector<std::uint8_t>{0x01, 0x11, 0x00, 0x05, 0, 0}, "Resposta USB/IP incompleta."},
      {with_record(std::vector<std::uint8_t>(record.begin(), record.begin() + 300)),
       "Descritor USB/IP remoto truncado."},
      {with_record(std::vector<std::uint8_t>(record.begin(), record.end() - 2)),
       "Interfaces USB/IP remotas truncadas."},
      {with_record(no_nul), "Texto USB/IP sem terminador."},
      {with_record(bad_utf8), "Texto USB/IP inválido."},
      {with_record(leading_zero), "Identificador de porta USB inválido."},
  };
  for (const auto& [bytes, expected] : cases) {
    peer.answer(bytes);
    EXPECT_EQ(sentence(fetch_remote_catalog(pair(), names, quick)), expected) << expected;
    // Every one of these protocol failures, whatever its sentence, is journaled under the same
    // reason code.
    EXPECT_EQ(records("usb.remote_catalog").back()["reasonCode"], "usbip_protocol_failed");
  }
}

TEST_F(RemoteCatalogTest, TheReplyStopsAt64KiB) {
  test_support::UsbipDevlistPeer peer(address("10.78.5.2"));
  UsbipDeviceSpec wide{"1-2", 0x18D1, 0x4EE7, 0, 3, {}};
  // The 312 fixed bytes plus 255 four-byte interfaces make each record 1,332 bytes.
  wide.interfaces.assign(255, {{0xFF, 0, 0}});
  std::vector<UsbipDeviceSpec> devices(128, wide);
  auto bytes = test_support::devlist_reply(devices);
  // 49 devices fit (65,280 bytes with the header); the 50th record passes the bound.
  peer.answer(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 12 + 50 * 1332));
  EXPECT_EQ(sentence(fetch_remote_catalog(pair(), names, quick)), "Catálogo remoto excedeu 64 KiB.");
  // Forty-nine records with distinct bus ids stay under the bound and are all read.
  auto fits = test_support::devlist_header(49);
  for (int i = 0; i < 49; ++i) {
    UsbipDeviceSpec numbered = wide;
    numbered.bus_id = "1-" + std::to_string(i + 1);
    const auto device = test_support::devlist_device(numbered);
    fits.insert(fits.end(), device.begin(), device.end());
  }
  peer.answer(fits);
  const auto read = fetch_remote_catalog(pair(), names, quick);
  ASSERT_TRUE(read) << read.error().sentence();
  EXPECT_EQ(records("usb.remote_catalog").back()["count"], 49);
}

TEST_F(RemoteCatalogTest, AnEmptyCatalogueContactsNothing) {
  test_support::UsbipDevlistPeer peer(address("10.78.5.2"));
  // With no named devices the call returns an empty list without connecting, journaled as ok with
  // waiting_for_share.
  const auto rows = fetch_remote_catalog(pair(), NamedCatalog{}, quick);
  ASSERT_TRUE(rows);
  EXPECT_TRUE(rows->empty());
  EXPECT_EQ(peer.connections(), 0U);
  const auto record = records("usb.remote_catalog").back();
  EXPECT_EQ(record["outcome"], "ok");
  EXPECT_EQ(record["reasonCode"], "waiting_for_share");
  EXPECT_EQ(record["count"], 0);
}

TEST_F(RemoteCatalogTest, ConnectionAndReplyFailures) {
  // Nothing listens: refused, the error number as the record's exit code.
  EXPECT_EQ(sentence(fetch_remote_catalog(pair(), names, quick)),
            "O serviço USB do Cliente está indisponível para esta conexão. Verifique o diagnóstico "
            "no Cliente.");
  // The peer is only created further down, so at this point the port is closed.
  EXPECT_EQ(records("usb.remote_connect").back()["reasonCode"], "tcp_connect_failed");
  EXPECT_EQ(records("usb.remote_connect").back()["exitCode"], ECONNREFUSED);

  // A peer behind a link that drops everything: the connection's time-out.
  EXPECT_EQ(sentence(fetch_remote_catalog(pair("10.78.6.1", "10.78.6.2"), names, quick)),
            "Não foi possível alcançar o serviço USB do Cliente. Verifique o compartilhamento no "
            "Cliente e tente novamente.");
  // On the second address pair connects get no answer, so the connect bound in quick ends the
  // attempt.
  EXPECT_EQ(records("usb.remote_connect").back()["outcome"], "timeout");
  EXPECT_EQ(records("usb.remote_connect").back()["reasonCode"], "tcp_connect_timeout");

  // A peer that accepts and never answers: the reply's time-out.
  test_support::UsbipDevlistPeer peer(address("10.78.5.2"));
  // An empty answer with the second argument true keeps the connection open and silent. The reply
  // bound then fires, and it is journaled under usb.remote_catalog rather than usb.remote_connect.
  peer.answer({}, true);
  EXPECT_EQ(sentence(fetch_remote_catalog(pair(), names, quick)),
            "O Cliente foi alcançado, mas o serviço USB não concluiu a resposta. Envie o relatório "
            "nos dois computadores e tente novamente.");
  EXPECT_EQ(records("usb.remote_catalog").back()["outcome"], "timeout");
  EXPECT_EQ(records("usb.remote_catalog").back()["reasonCode"], "usbip_response_timeout");

  // A local tunnel address that is not there: before any record.
  const std::size_t connects = records("usb.remote_connect").size();
  EXPECT_EQ(sentence(fetch_remote_catalog(pair("10.78.7.1", "10.78.7.2"), names, quick)),
            "O IP VPN local não está disponível.");
  EXPECT_EQ(records("usb.remote_connect").size(), connects);
}

}  // namespace
}  // namespace kivo::usb
