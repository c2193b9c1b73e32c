/*
 * Drives the USBip client executable to import, detach and list imports, always matching an import
 * by its exact endpoint text. attach_device refuses while leftovers exist or when the endpoint is
 * already imported. Otherwise it records the connection and a port-less attachment in the
 * UsbSession, then runs the attach and stores the port it prints. detach_attachment stops the
 * attach attempt, detaches only ports whose endpoint is its own, then stops again. It removes the
 * attachment once the client's list no longer shows the endpoint. parse_usbip_ports reads the port
 * list strictly and fails on anything it cannot match.
 */
#include "usb/usb_import.h"

#include <algorithm>
#include <array>

#include "base/text.h"
#include "usb/components.h"
#include "usb/usb_monitor.h"
#include "usb/usbipd_state.h"

namespace kivo::usb {
namespace {

constexpr std::string_view endpoint_marker = "-> usbip://";

// Splits on '\n' and drops one trailing '\r'. A trailing newline yields a final empty line and
// empty text yields one empty line; for example "a\r\nb\n" gives "a", "b", "".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// Text that is not valid UTF-8 counts as containing a control character and is rejected too; C0,
// DEL and C1 code points all count.
bool has_control_char(std::string_view text) {
  const auto decoded = base::decode_utf8(text);
  if (!decoded) return true;
  return std::ranges::any_of(*decoded,
                             [](char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); });
}

std::string expected_endpoint(const UsbAttachment& attachment) {
  return attachment.peer_ip + ":3240/" + attachment.bus_id;
}

Result<std::vector<UsbipPort>> list_imports(const std::filesystem::path& usbip) {
  const std::array<std::string, 1> arguments{"port"};
  const auto output = run_engine_operation(usbip, arguments);
  if (!output) return std::unexpected(output.error());
  return parse_usbip_ports(*output);
}

// Runs attach with --stop for the same remote and bus id; detach_attachment calls it both before
// and after detaching.
Result<void> stop_attempt(const std::filesystem::path& usbip, const UsbAttachment& attachment) {
  const std::array<std::string, 8> arguments{"--tcp-port", "3240",          "attach",
                                             "--remote",   attachment.peer_ip, "--bus-id",
                                             attachment.bus_id, "--stop"};
  const auto stopped = run_engine_operation(usbip, arguments);
  if (!stopped) return std::unexpected(stopped.error());
  return {};
}

Result<void> detach_by_port(const std::filesystem::path& usbip, std::uint8_t port) {
  const std::array<std::string, 3> arguments{"detach", "--port", std::to_string(port)};
  const auto detached = run_engine_operation(usbip, arguments);
  if (!detached) return std::unexpected(detached.error());
  return {};
}

}  // namespace

std::optional<std::uint8_t> parse_port_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // Accepts only digits after an optional leading '+'; an empty text, spaces or a sign anywhere
  // else fail.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  // usbip pads its port numbers ("Port 0001:"): leading zeros say nothing of the value.
  const std::size_t first = text.find_first_not_of('0');
  // An all-zero text keeps its last '0', so it parses as 0 and is rejected below; "0001" keeps
  // "1".
  text.remove_prefix(first == std::string_view::npos ? text.size() - 1 : first);
  // More than three significant digits fail before stoi, so a long digit run never reaches it;
  // "256" passes here and fails the range check.
  if (text.size() > 3) return std::nullopt;
  const int value = std::stoi(std::string(text));
  if (value < 1 || value > 255) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

Result<std::vector<UsbipPort>> parse_usbip_ports(std::string_view output) {
  // Output over 64 KiB or invalid UTF-8 is an error, while blank output means no imports at all.
  if (output.size() > 65'536) return error_from_static("Resposta de portas USB excedeu o limite.");
  if (!base::is_valid_utf8(output)) return error_from_static("Resposta de portas USB inválida.");
  if (base::trim_ascii_whitespace(output).empty()) return std::vector<UsbipPort>{};
  const auto lines = lines_of(output);
  // The header must appear as a whole line after the '\r' is stripped; without it the format is
  // treated as unknown and cleanup stops.
  if (std::ranges::find(lines, std::string_view("Imported USB devices")) == lines.end()) {
    return error_from_static("Formato de portas USB incompatível; a limpeza foi interrompida.");
  }
  std::vector<UsbipPort> ports;
  std::optional<std::uint8_t> pending;
  for (const std::string_view line : lines) {
    if (line.starts_with("Port ")) {
      // A second Port line while one is pending means the earlier port had no endpoint line.
      if (pending) return error_from_static("Porta USB sem endpoint confirmado.");
      std::string_view rest = line.substr(5);
      // Takes the text between "Port " and the first ':', so "Port 01: ..." gives "01", which
      // parses as 1.
      rest = rest.substr(0, rest.find(':'));
      const auto number = parse_port_number(rest);
      if (!number) return error_from_static("Número de porta USB inválido.");
      // A repeated port number is an error rather than a second entry, so each port maps to one
      // endpoint.
      if (std::ranges::any_of(ports, [&](const UsbipPort& p) { return p.port == *number; })) {
        return error_from_static("Porta USB duplicada na resposta.");
      }
      pending = number;
      continue;
    }
    const std::string_view trimmed = base::trim_ascii_whitespace(line);
    // Lines that are neither Port lines nor endpoint lines are skipped.
    if (!trimmed.starts_with(endpoint_marker)) continue;
    if (!pending) return error_from_static("Endpoint sem porta USB.");
    const std::string_view endpoint = trimmed.substr(endpoint_marker.size());
    if (endpoint.size() > 512 || has_control_char(endpoint)) {
      return error_from_static("Endpoint USB inválido.");
    }
    ports.push_back({*pending, std::string(endpoint)});
    pending.reset();
  }
  // Output with the header but no complete port and endpoint pair is an error, not an empty list;
  // only blank output means no imports.
  if (pending || ports.empty()) return error_from_static("A lista de portas USB está incompleta.");
  return ports;
}

Result<UsbStatus> attach_device(UsbSession& usb, const UsbConnection& connection,
                                const RemoteDevice& device) {
  if (auto valid = validate_usb_connection(connection); !valid) return std::unexpected(valid.error());
  if (auto valid = validate_bus_id(device.bus_id); !valid) return std::unexpected(valid.error());
  if (!device.eligible) {
    return error_from(device.blocked_reason.value_or("Dispositivo USB bloqueado."));
  }
  // Only one import at a time: any leftover from earlier must be cleaned up before another attach.
  if (usb_has_leftovers(usb)) {
    return error_from_static(
        "Encerre a importação USB anterior antes de importar outro dispositivo.");
  }
  const auto usbip = check_component_version(UsbComponent::client);
  if (!usbip) return std::unexpected(usbip.error());
  const auto ports = list_imports(*usbip);
  if (!ports) return std::unexpected(ports.error());
  const std::string peer = vpn::format_ipv4(connection.peer_ip);
  const UsbAttachment attachment{device.bus_id, std::nullopt, peer, false};
  const std::string endpoint = expected_endpoint(attachment);
  // An import of this endpoint made outside the session is refused and never adopted.
  if (std::ranges::any_of(*ports, [&](const UsbipPort& p) { return p.endpoint == endpoint; })) {
    return error_from_static(
        "Este USB já foi importado fora da sessão Kivo. Nenhuma importação existente será "
        "assumida.");
  }
  // The connection and a port-less attachment are recorded before the attach runs. If the attach
  // fails or prints no usable port, the entry remains and detach_attachment can still clean it up
  // by endpoint.
  usb.connection = connection;
  usb.attachments.push_back(attachment);
  const std::array<std::string, 9> arguments{"--tcp-port", "3240",        "attach",
                                             "--remote",   peer,          "--bus-id",
                                             device.bus_id, "--once",     "--terse"};
  const auto output = run_engine_operation(*usbip, arguments);
  if (!output) {
    // The failure's sentence is kept as the session's cleanup message next to the recorded
    // attachment.
    usb.cleanup_message = output.error().sentence();
    return std::unexpected(output.error());
  }
  // The client's output is read as lossy UTF-8 and trimmed, and must be a port number 1..255;
  // otherwise the attachment stays port-less.
  const auto port =
      parse_port_number(base::trim_ascii_whitespace(base::utf8_lossy(*output)));
  if (!port) return error_from_static("O driver não retornou uma porta válida. Use Limpar USB.");
  usb.attachments.back().port = *port;
  return refresh_usb_status(usb);
}

Result<void> detach_attachment(UsbSession& usb, std::size_t index) {
  if (index >= usb.attachments.size()) return error_from_static("Importação não encontrada.");
  // Copied because the entry is erased at the end while its values are still needed.
  const UsbAttachment attachment = usb.attachments[index];
  const auto usbip = check_component_version(UsbComponent::client);
  if (!usbip) return std::unexpected(usbip.error());
  if (auto stopped = stop_attempt(*usbip, attachment); !stopped) return stopped;
  const auto ports = list_imports(*usbip);
  if (!ports) return std::unexpected(ports.error());
  const std::string endpoint = expected_endpoint(attachment);
  // With a known port, only that port is detached, and only if its endpoint is still this
  // session's. A port no longer listed needs no detach.
  if (attachment.port) {
    const auto entry = std::ranges::find_if(
        *ports, [&](const UsbipPort& p) { return p.port == *attachment.port; });
    if (entry != ports->end()) {
      if (entry->endpoint != endpoint) {
        return error_from_static(
            "A porta foi reutilizada fora desta sessão. Nenhum dispositivo alheio será removido.");
      }
      if (auto detached = detach_by_port(*usbip, entry->port); !detached) return detached;
    }
  } else {
    // Without a recorded port, every listed port with this endpoint is detached.
    for (const UsbipPort& entry : *ports) {
      if (entry.endpoint != endpoint) continue;
      if (auto detached = detach_by_port(*usbip, entry.port); !detached) return detached;
    }
  }
  // A second stop follows the detach. The result is accepted only once a fresh list no longer
  // shows the endpoint.
  if (auto stopped = stop_attempt(*usbip, attachment); !stopped) return stopped;
  const auto after = list_imports(*usbip);
  if (!after) return std::unexpected(after.error());
  if (std::ranges::any_of(*after, [&](const UsbipPort& p) { return p.endpoint == endpoint; })) {
    return error_from_static("O driver ainda mostra o USB importado. Tente limpar novamente.");
  }
  // Erased only after the final check; the vector is not changed between the index check and here,
  // so the index still names the same entry.
  usb.attachments.erase(usb.attachments.begin() + static_cast<std::ptrdiff_t>(index));
  return {};
}

}  // namespace kivo::usb
