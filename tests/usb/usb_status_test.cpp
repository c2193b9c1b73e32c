// The rows of shareable devices, the status summary and the end mark of a USB record.
#include "usb/usb_status.h"

#include "base/letter_case.h"
#include "usb/exportable_devices.h"
#include "windows_fixture.h"

namespace kivo::usb {
namespace {

const std::string guid = "0b7e2c3a-55aa-4f00-9d1e-1234567890ab";
const std::string other_guid = "11111111-2222-3333-4444-555555555555";

UsbDevice local_device(std::string id, std::string name, bool system = false) {
  UsbDevice device;
  device.instance_id = std::move(id);
  device.name = std::move(name);
  device.is_system = system;
  return device;
}

TEST(ExportableDevices, EligibilityTable) {
  // The server entries use this upper-case instance id, while the local device and the share below
  // spell it in mixed case, so the eligible rows are only reached if matching ignores letter case.
  const std::string id = "USB\\VID_18D1&PID_4EE7\\P1";
  // The second local device is flagged as a system device, and the table expects that flag to
  // block it with the hub sentence.
  std::vector<UsbDevice> local = {local_device("usb\\vid_18d1&pid_4ee7\\p1", "Pixel local"),
                                  local_device("USB\\VID_1D6B&PID_0002\\H", "Hub", true)};
  // One share, not forced, on bus 1-2, whose GUID is the session guid in upper case; the owned
  // rows below compare it with the lower-case guid.
  const std::vector<UsbShare> shares = {{"usb\\VID_18d1&pid_4ee7\\p1", "1-2",
                                         base::ascii_upper(guid), false}};
  // An empty reason means the row must be eligible; owned is the expected ownership flag of the
  // single row.
  struct Case {
    ServerDevice entry;
    std::optional<std::string> reason;
    bool owned;
  };
  // Builds a server entry with no client IP and a whitespace-only description, using id unless
  // instance is given. The blank description is what the later JSON check sees replaced by the
  // local name.
  const auto entry = [&](std::optional<std::string> bus, bool forced,
                         std::optional<std::string> persisted,
                         std::optional<std::string> stub = std::nullopt,
                         std::string instance = "") {
    return ServerDevice{std::move(bus), std::nullopt, "  \t", instance.empty() ? id : instance,
                        forced, std::move(persisted), std::move(stub)};
  };
  // The cases expect these results. A missing bus id or IncompatibleHub means the device is
  // absent. An instance with no local match is unconfirmed. A system device is blocked as a hub. A
  // foreign GUID is blocked as forced or as another application's, depending on the forced flag. A
  // stub id means the device is already captured. Ownership needs the session guid, whether or not
  // the entry is forced.
  const Case cases[] = {
      {entry(std::nullopt, false, std::nullopt), "Dispositivo ausente ou controlador incompatível.", false},
      {entry("IncompatibleHub", false, std::nullopt), "Dispositivo ausente ou controlador incompatível.", false},
      {entry("1-3", false, std::nullopt, std::nullopt, "USB\\VID_9999&PID_0001\\X"),
       "A instância exata não foi confirmada no Windows.", false},
      {entry("1-1", false, std::nullopt, std::nullopt, "USB\\VID_1D6B&PID_0002\\H"),
       "Hub ou controlador de sistema indisponível para compartilhamento.", false},
      {entry("1-2", true, other_guid), "Bind forçado de terceiros não é gerenciado pelo Kivo.", false},
      {entry("1-2", false, other_guid), "Compartilhamento existente pertence a outra aplicação.", false},
      {entry("1-2", false, std::nullopt, "USB\\STUB"), "Dispositivo já capturado por outro componente.", false},
      {entry("1-2", false, std::nullopt), std::nullopt, false},
      // This session's binding, its id and GUID in other letter case: owned, shared, eligible.
      {entry("1-2", false, guid), std::nullopt, true},
      {entry("1-2", true, guid), std::nullopt, true},
  };
  // Each entry is classified alone, so each call must yield exactly one row.
  for (const Case& c : cases) {
    const auto rows = classify_exportable_devices(std::vector<ServerDevice>{c.entry}, local, shares);
    ASSERT_EQ(rows.size(), 1U);
    // Streams the instance id and the bus id, or "-" when there is none, so a failure names its
    // case.
    EXPECT_EQ(rows[0].blocked_reason, c.reason) << c.entry.instance_id << c.entry.bus_id.value_or("-");
    EXPECT_EQ(rows[0].eligible, !c.reason);
    EXPECT_EQ(rows[0].owned, c.owned);
    // The shared flag follows the presence of any persisted GUID, whether foreign or this
    // session's.
    EXPECT_EQ(rows[0].shared, c.entry.persisted_guid.has_value());
  }

  // A blank description takes the local name; VID and PID come from the instance id.
  ServerDevice attached = entry("1-2", false, std::nullopt);
  // A client IP makes the row attached. The empty share list passed next keeps shared and owned
  // false.
  attached.client_ip = "10.78.4.6";
  const auto row = classify_exportable_devices(std::vector<ServerDevice>{attached}, local, {});
  EXPECT_EQ(exportable_device_json(row[0]).dump(),
            R"({"instanceId":"USB\\VID_18D1&PID_4EE7\\P1","busId":"1-2","description":"Pixel local",)"
            R"("vid":"18D1","pid":"4EE7","shared":false,"attached":true,"eligible":true,)"
            R"("blockedReason":null,"warning":null,"owned":false})");
  // Without a matching local device, the blank description is kept exactly as the server gave it.
  attached.instance_id = "USB\\VID_9999&PID_0001\\X";
  EXPECT_EQ(classify_exportable_devices(std::vector<ServerDevice>{attached}, local, {})[0].description,
            "  \t");
}

// These tests need the fake Windows root, because the idle status depends on which fake programs
// are installed.
class StatusTest : public WindowsFixture {};

TEST_F(StatusTest, StatusPrecedence) {
  // Applies one change to a fresh session and returns only the status string of its summary.
  const auto status_of = [](const std::function<void(UsbSession&)>& change) {
    UsbSession usb;
    change(usb);
    return summarize_usb_status(usb).status;
  };
  const UsbShare confirmed{"USB\\VID_1", "1-1", guid, false};
  const UsbAttachment verified{"1-1", 3, "10.78.4.5", true};
  // With nothing installed and nothing shared, the status is unavailable.
  EXPECT_EQ(status_of([](UsbSession&) {}), "unavailable");
  EXPECT_EQ(status_of([&](UsbSession& u) { u.reconfirm_required = true; }), "cleanup_required");
  EXPECT_EQ(status_of([&](UsbSession& u) { u.cleanup_message = "x"; }), "cleanup_required");
  // A share with an empty GUID counts as leftover state and asks for cleanup.
  EXPECT_EQ(status_of([&](UsbSession& u) { u.shares = {{"USB\\VID_1", "1-1", {}, false}}; }),
            "cleanup_required");
  // An attachment whose verified flag is false also asks for cleanup.
  EXPECT_EQ(status_of([&](UsbSession& u) { u.attachments = {{"1-1", 3, "10.78.4.5", false}}; }),
            "cleanup_required");
  // Attached needs both a verified attachment and a share with a GUID; shared needs only the
  // share.
  EXPECT_EQ(status_of([&](UsbSession& u) { u.attachments = {verified}; u.shares = {confirmed}; }),
            "attached");
  EXPECT_EQ(status_of([&](UsbSession& u) { u.shares = {confirmed}; }), "shared");
  // Installing the fake usbip alone is enough for idle.
  windows_.install(test_support::FakeProgram::usbip);
  EXPECT_EQ(status_of([](UsbSession&) {}), "idle");
  windows_.install(test_support::FakeProgram::usbipd);
  // Removing usbip after installing usbipd checks that usbipd alone also gives idle.
  std::filesystem::remove(windows_.path_of(test_support::FakeProgram::usbip));
  EXPECT_EQ(status_of([](UsbSession&) {}), "idle");
}

TEST_F(StatusTest, MessagePrecedence) {
  const auto message_of = [](const std::function<void(UsbSession&)>& change) {
    UsbSession usb;
    change(usb);
    return summarize_usb_status(usb).message;
  };
  const UsbShare plain{"USB\\VID_1", "1-1", guid, false};
  const UsbShare forced{"USB\\VID_2", "1-2", {}, true};
  // An explicit cleanup message wins over the reconfirm sentence.
  EXPECT_EQ(message_of([&](UsbSession& u) {
              u.cleanup_message = "Limpe.";
              u.reconfirm_required = true;
            }),
            "Limpe.");
  // The reconfirm flag wins over a verified attachment.
  EXPECT_EQ(message_of([&](UsbSession& u) {
              u.reconfirm_required = true;
              u.attachments = {{"1-1", 3, "10.78.4.5", true}};
            }),
            "A proteção do compartilhamento precisa ser reconfirmada. Use Limpar USB antes de "
            "continuar.");
  // A verified attachment gives the import sentence even when its only share is forced and has no
  // GUID.
  EXPECT_EQ(message_of([&](UsbSession& u) {
              u.attachments = {{"1-1", 3, "10.78.4.5", true}};
              u.shares = {forced};
            }),
            "Driver confirmou uma importação USB. Valide o dispositivo na aplicação que pretende "
            "usar.");
  // A share without its GUID needs a cleanup but speaks of the shares.
  EXPECT_EQ(message_of([&](UsbSession& u) { u.shares = {plain, forced}; u.enabled_profiles = 1; }),
            "USB compartilhado. Ele fica indisponível neste computador até ser liberado; ao "
            "liberar, o Kivo restaura o driver local.");
  // With profiles enabled and only GUID-bearing shares, the message says the protection was
  // prepared.
  EXPECT_EQ(message_of([&](UsbSession& u) { u.shares = {plain}; u.enabled_profiles = 1; }),
            "USB compartilhado somente com o técnico. A proteção da conexão foi preparada "
            "automaticamente.");
  // With no enabled profiles, the same share asks the user to wait for the import.
  EXPECT_EQ(message_of([&](UsbSession& u) { u.shares = {plain}; }),
            "USB compartilhado com acesso restrito ao técnico. Aguarde a importação.");
  EXPECT_EQ(message_of([](UsbSession&) {}),
            "Nenhuma importação USB confirmada. Se o dispositivo mudar de modo ou instância, "
            "selecione-o novamente.");
}

TEST_F(StatusTest, JsonAndEndMark) {
  UsbSession usb;
  usb.shares = {{"USB\\VID_1", "1-1", std::nullopt, true}};
  usb.attachments = {{"2-1", 7, "10.78.4.6", true}, {"2-2", std::nullopt, "10.78.4.6", false}};
  // Per the expected JSON, ending the session clears verified on every attachment and puts the
  // ended sentence in the message. The share, being forced without a GUID, keeps the status at
  // cleanup_required, and an absent port is written as null.
  mark_usb_session_ended(usb);
  EXPECT_EQ(usb_status_json(summarize_usb_status(usb)).dump(),
            R"({"status":"cleanup_required","shares":[{"instanceId":"USB\\VID_1","busId":"1-1",)"
            R"("guid":null,"forced":true}],"attachments":[{"busId":"2-1","port":7,)"
            R"("peerIp":"10.78.4.6","verified":false},{"busId":"2-2","port":null,)"
            R"("peerIp":"10.78.4.6","verified":false}],"message":"A sessão terminou. Restaure o )"
            R"(USB local antes de remover a VPN."})");

  // A session with nothing left to undo keeps its earlier cleanup message when ended.
  UsbSession empty;
  empty.cleanup_message = "Antes.";
  mark_usb_session_ended(empty);
  EXPECT_EQ(empty.cleanup_message, "Antes.");
  // A firewall rule alone counts as something left, so ending replaces the earlier message with
  // usb_session_ended_sentence.
  UsbSession rule_only;
  rule_only.firewall_rule = "KivoUSB-x";
  rule_only.cleanup_message = "Antes.";
  mark_usb_session_ended(rule_only);
  EXPECT_EQ(rule_only.cleanup_message, usb_session_ended_sentence);
}

}  // namespace
}  // namespace kivo::usb
