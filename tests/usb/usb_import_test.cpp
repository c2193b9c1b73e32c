// The technician's imports with the fake usbip.exe: the strict port list, the import's port, the
// detach's ownership rules, and the monitor's lenient re-check of each import.
#include "usb/usb_import.h"

#include "usb/usb_monitor.h"
#include "windows_fixture.h"

namespace kivo::usb {
namespace {

using test_support::FakeProgram;
using test_support::FakeReply;

// The listing must start with these two lines exactly. The same port lines without them are
// refused as an incompatible format.
const std::string header = "Imported USB devices\n====================\n";
const std::string endpoint_line = "       -> usbip://10.78.4.6:3240/1-2\n";

std::string port_listing(const std::string& body) { return header + body; }

// Each result is written as "port=endpoint;" for every port, or as the error sentence. Empty or
// whitespace-only output means no ports. Port numbers run from 1 to 255 and may carry leading
// zeros or a plus sign, as in "Port 01" giving 1 and "Port +00255" giving 255. Each port needs its
// own endpoint line before the next Port line. An endpoint is refused if it contains a control
// character or is longer than 512 characters.
TEST(UsbipPorts, StrictTable) {
  struct Case {
    std::string output;
    std::string result;  // the ports "n=endpoint;..." or the sentence
  };
  const Case cases[] = {
      {"", ""},
      {" \r\n\t", ""},
      {port_listing("Port 01: <Port in Use> at High Speed(480Mbps)\n       unknown vendor : "
                    "unknown product (18d1:4ee7)\n" + endpoint_line),
       "1=10.78.4.6:3240/1-2;"},
      {port_listing("Port 1: x\r\n -> usbip://a\r\nPort +2:\n -> usbip://b\n"), "1=a;2=b;"},
      {port_listing("Port 0001: x\n -> usbip://a\nPort 0007:\n -> usbip://b\nPort +00255:\n"
                    " -> usbip://c\n"),
       "1=a;7=b;255=c;"},
      {port_listing("Port 0000: x\n" + endpoint_line), "Número de porta USB inválido."},
      {port_listing("Port 00256: x\n" + endpoint_line), "Número de porta USB inválido."},
      {port_listing("Port 1: x\nPort 2: y\n" + endpoint_line), "Porta USB sem endpoint confirmado."},
      {port_listing("Port 1: x\n -> usbip://a\nPort 1: x\n -> usbip://b\n"),
       "Porta USB duplicada na resposta."},
      {port_listing("Port 0: x\n" + endpoint_line), "Número de porta USB inválido."},
      {port_listing("Port 256: x\n" + endpoint_line), "Número de porta USB inválido."},
      {port_listing(endpoint_line), "Endpoint sem porta USB."},
      {port_listing("Port 3: x\n -> usbip://a\x01" "b\n"), "Endpoint USB inválido."},
      {port_listing("Port 3: x\n -> usbip://" + std::string(513, 'a') + "\n"),
       "Endpoint USB inválido."},
      {header, "A lista de portas USB está incompleta."},
      {port_listing("Port 3: x\n"), "A lista de portas USB está incompleta."},
      {"Port 1: x\n -> usbip://a\n", "Formato de portas USB incompatível; a limpeza foi interrompida."},
      {"Imported USB devices\xff\n", "Resposta de portas USB inválida."},
      {std::string(65'537, ' '), "Resposta de portas USB excedeu o limite."},
  };
  for (const Case& c : cases) {
    const auto ports = parse_usbip_ports(c.output);
    std::string seen;
    if (ports) {
      for (const UsbipPort& port : *ports) seen += std::to_string(port.port) + "=" + port.endpoint + ";";
    } else {
      seen = ports.error().sentence();
    }
    EXPECT_EQ(seen, c.result) << c.output.substr(0, 120);
  }
}

// Every test in this fixture runs with usbip.exe installed and attested.
class ImportTest : public WindowsFixture {
 protected:
  ImportTest() {
    windows_.install(FakeProgram::usbip);
    windows_.attest(FakeProgram::usbip);
  }
  // The next usbip.exe runs answer these outputs in order, each after its version check.
  void usbip_answers(std::initializer_list<FakeReply> replies) {
    // Replies are queued in order, so each test must queue one reply per run it expects, version
    // checks included.
    for (const FakeReply& reply : replies) windows_.queue_reply(FakeProgram::usbip, reply);
  }
  // Returns the argument list of every usbip run so far, version checks included, in the order
  // they ran.
  std::vector<std::vector<std::string>> usbip_runs() const {
    std::vector<std::vector<std::string>> runs;
    for (const auto& call : windows_.calls(FakeProgram::usbip)) runs.push_back(call.arguments);
    return runs;
  }
  // This is the version the refresh test names as required; any other answer makes the check fail.
  static FakeReply version() { return {.standard_output = "usbip (0.9.8.1)\n"}; }
  static UsbConnection connection() {
    return {"KivoT0123456789abcdef", "sess_0123456789abcdef", *vpn::parse_ipv4("10.78.4.5"),
            *vpn::parse_ipv4("10.78.4.6")};
  }
  // The bus id 1-2 matches the "/1-2" ending of endpoint_line.
  static RemoteDevice device() {
    RemoteDevice row;
    row.bus_id = "1-2";
    row.vid = "18D1";
    row.pid = "4EE7";
    return row;
  }
  UsbSession usb_;
};

// Each attach first runs a version check, then an empty listing showing nothing imported yet, then
// the attach itself, whose output is the port. Output "7\n" and " +7 " give 7. For an accepted
// port, a further version check and listing must show Port 7 with this endpoint before the import
// counts as verified. Output 0, 256, text or nothing keeps the attachment without a port and sets
// no cleanup message.
TEST_F(ImportTest, AttachOutputTable) {
  const std::pair<std::string, std::optional<std::uint8_t>> cases[] = {
      {"7\n", 7}, {" +7 ", 7}, {"0", std::nullopt}, {"256", std::nullopt},
      {"port 7", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [output, port] : cases) {
    // The session is reset for each case because a second attach is refused while an earlier
    // attachment record exists.
    usb_ = UsbSession{};
    usbip_answers({version(), {.standard_output = ""}, {.standard_output = output}});
    if (port) {
      usbip_answers({version(), {.standard_output = port_listing("Port 7: x\n" + endpoint_line)}});
    }
    const auto attached = attach_device(usb_, connection(), device());
    ASSERT_EQ(usb_.attachments.size(), 1U) << output;
    if (port) {
      ASSERT_TRUE(attached) << attached.error().sentence();
      EXPECT_EQ(usb_.attachments[0].port, *port);
      EXPECT_TRUE(usb_.attachments[0].verified);
      EXPECT_EQ(attached->status, "attached");
    } else {
      EXPECT_EQ(sentence(attached), "O driver não retornou uma porta válida. Use Limpar USB.")
          << output;
      EXPECT_FALSE(usb_.attachments[0].port);
      EXPECT_FALSE(usb_.cleanup_message);
    }
  }
  // Index 2 is the first case's attach run, after its version check and listing. The peer address
  // and bus id come from connection() and device().
  EXPECT_EQ(usbip_runs()[2], (std::vector<std::string>{"--tcp-port", "3240", "attach", "--remote",
                                                         "10.78.4.6", "--bus-id", "1-2", "--once",
                                                         "--terse"}));
}

// A listing that already shows this device's endpoint refuses the attach and records nothing.
TEST_F(ImportTest, AttachRefusals) {
  // Imported outside the session: nothing is taken over.
  usbip_answers({version(), {.standard_output = port_listing("Port 3: x\n" + endpoint_line)}});
  EXPECT_EQ(sentence(attach_device(usb_, connection(), device())),
            "Este USB já foi importado fora da sessão Kivo. Nenhuma importação existente será "
            "assumida.");
  EXPECT_TRUE(usb_.attachments.empty());
  // A failed run: its sentence becomes the cleanup message; the attachment stays without a port.
  usbip_answers({version(), {.standard_output = ""},
                 {.standard_error = "error: Device busy (already exported).", .exit_code = 1}});
  const std::string busy = sentence(attach_device(usb_, connection(), device()));
  EXPECT_TRUE(busy.starts_with("A importação USB pelo controlador USBip falhou: O dispositivo já"));
  EXPECT_EQ(usb_.cleanup_message, busy);
  ASSERT_EQ(usb_.attachments.size(), 1U);
  // The ineligible hub below is refused with its own blocked_reason even though an attachment
  // still exists, so eligibility is checked before the earlier-import rule.
  EXPECT_EQ(sentence(attach_device(usb_, connection(), device())),
            "Encerre a importação USB anterior antes de importar outro dispositivo.");
  RemoteDevice hub = device();
  hub.eligible = false;
  hub.blocked_reason = "Hub USB indisponível para importação pelo adaptador.";
  EXPECT_EQ(sentence(attach_device(usb_, connection(), hub)),
            "Hub USB indisponível para importação pelo adaptador.");
}

// Attachment fields are bus id, port, peer address and verified, in that order.
TEST_F(ImportTest, DetachOwnershipRules) {
  const std::string mine = "Port 4: x\n" + endpoint_line;
  // Port reused by another import: refused, the record kept.
  usb_.attachments = {{"1-2", 4, "10.78.4.6", true}};
  // The recorded port 4 now shows a different endpoint, so the import is treated as someone else's
  // and is left in place.
  usbip_answers({version(), {}, {.standard_output = port_listing("Port 4: x\n -> usbip://10.78.9.9:3240/2-1\n")}});
  EXPECT_EQ(sentence(detach_attachment(usb_, 0)),
            "A porta foi reutilizada fora desta sessão. Nenhum dispositivo alheio será removido.");
  EXPECT_EQ(usb_.attachments.size(), 1U);
  // Still shown after the detach: kept.
  usbip_answers({version(), {}, {.standard_output = port_listing(mine)}, {}, {},
                 {.standard_output = port_listing(mine)}});
  EXPECT_EQ(sentence(detach_attachment(usb_, 0)),
            "O driver ainda mostra o USB importado. Tente limpar novamente.");
  EXPECT_EQ(usb_.attachments.size(), 1U);
  // Already gone: no detach run, the record removed.
  const std::size_t before = usbip_runs().size();
  // The listing is empty, so there is no detach run and the record is removed. This call still
  // uses five usbip runs, as the next check counts.
  usbip_answers({version(), {}, {.standard_output = ""}, {}, {.standard_output = ""}});
  ASSERT_TRUE(detach_attachment(usb_, 0));
  EXPECT_TRUE(usb_.attachments.empty());
  EXPECT_EQ(usbip_runs().size(), before + 5);
  // Without a port, every port showing its endpoint is detached.
  usb_.attachments = {{"1-2", std::nullopt, "10.78.4.6", false}};
  usbip_answers({version(), {}, {.standard_output = port_listing(mine + "Port 6: y\n" + endpoint_line)},
                 {}, {}, {}, {.standard_output = ""}});
  ASSERT_TRUE(detach_attachment(usb_, 0));
  const auto runs = usbip_runs();
  EXPECT_EQ(runs[runs.size() - 4], (std::vector<std::string>{"detach", "--port", "4"}));
  EXPECT_EQ(runs[runs.size() - 3], (std::vector<std::string>{"detach", "--port", "6"}));
  EXPECT_EQ(runs[runs.size() - 2].back(), "--stop");
  // The previous call removed the only record, so index 0 no longer exists.
  EXPECT_EQ(sentence(detach_attachment(usb_, 0)), "Importação não encontrada.");
}

// Each refresh runs "port 2" for the recorded port. The header is optional, a missing colon, extra
// zeros and indentation are accepted. A wrong port number, no Port line, port 0 or another bus id
// all count as unverified. The flag starts as the opposite of the expected value, so each case
// proves it was rewritten.
TEST_F(ImportTest, MonitorReadsEachPortLeniently) {
  const std::pair<std::string, bool> cases[] = {
      {"Imported USB devices\nPort 02: x\n    " + endpoint_line, true},
      {"Imported USB devices\nPort 0002: x\n    " + endpoint_line, true},
      {"Port 2\n" + endpoint_line, true},
      {endpoint_line, false},
      {"Port 0: x\n" + endpoint_line, false},
      {"Port 2: x\n -> usbip://10.78.4.6:3240/1-3\n", false},
      {"Port 3: x\n" + endpoint_line, false},
  };
  for (const auto& [output, verified] : cases) {
    usb_.attachments = {{"1-2", 2, "10.78.4.6", !verified}};
    usbip_answers({version(), {.standard_output = output}});
    const auto status = refresh_usb_status(usb_);
    ASSERT_TRUE(status) << status.error().sentence();
    EXPECT_EQ(usb_.attachments[0].verified, verified) << output;
    EXPECT_EQ(usbip_runs().back(), (std::vector<std::string>{"port", "2"}));
  }
  // A failed listing leaves that import unverified; a failed version check is the only failure.
  usbip_answers({version(), {.exit_code = 1}});
  ASSERT_TRUE(refresh_usb_status(usb_));
  EXPECT_FALSE(usb_.attachments[0].verified);
  usbip_answers({{.standard_output = "0.9.7"}});
  EXPECT_EQ(sentence(refresh_usb_status(usb_)),
            "Versão USB incompatível. Esta bancada requer 0.9.8.1.");
}

}  // namespace
}  // namespace kivo::usb
