/*
 * Reads the customer's USB/IP device list over the session tunnel and turns it into named rows for
 * the pages. fetch_remote_catalog first validates the connection and parses the names catalogue.
 * It then connects with connect_to_server, hands the socket to read_devlist_reply and closes it.
 * It keeps only rows whose bus id, vid and pid the catalogue names, and build_remote_device copies
 * the names in. read_devlist_reply parses each record with parse_usbip_device, which marks hubs
 * ineligible and adds the sharing warning. Connection and reply outcomes go to the journal under
 * usb.remote_connect and usb.remote_catalog.
 */
#include "usb/remote_catalog.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>

#include "base/text.h"
#include "core/journal.h"
#include "usb/json_text.h"
#include "usb/usb_inventory.h"
#include "usb/usbipd_state.h"

namespace kivo::usb {
namespace {

// Sent unchanged as the whole request. The reply's first eight bytes must equal devlist_reply_head
// byte for byte, and bytes 8 to 11 of the reply carry the device count.
constexpr std::array<std::uint8_t, 8> devlist_request{0x01, 0x11, 0x80, 0x05, 0, 0, 0, 0};
constexpr std::array<std::uint8_t, 8> devlist_reply_head{0x01, 0x11, 0x00, 0x05, 0, 0, 0, 0};
constexpr std::string_view hub_reason = "Hub USB indisponível para importação pelo adaptador.";

// Reads four bytes, most significant first, and callers always pass at least four; for example 00
// 00 00 02 gives 2.
std::uint32_t big_endian_32(std::span<const std::uint8_t> bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
         (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

// Masks to 16 bits and prints four upper-case hex digits, so 0x4E8 becomes "04E8", the form the
// catalogue match compares.
std::string hex4(unsigned value) {
  char text[5];
  std::snprintf(text, sizeof text, "%04X", value & 0xFFFF);
  return text;
}

// Both codes are treated as the deadline passing; any other code is a connection or protocol
// failure.
bool timed_out(const platform::SocketError& error) {
  return error.code == ETIMEDOUT || error.code == EAGAIN;
}

using ReplyRead = std::variant<std::vector<RemoteDevice>, ReplyTimedOut, Error>;

// The read's problem: the deadline, or the sentence for the part that could not be read.
ReplyRead read_failure(const platform::SocketError& error, std::string_view sentence) {
  // A closed stream is never a timeout, even with a timeout-like code: the peer ended the reply
  // early, so the caller gets the sentence.
  if (!error.end_of_stream && timed_out(error)) return ReplyTimedOut{};
  return Error(std::string(sentence));
}

// Whether a failure to start the connection lies before it (the socket or its local address).
bool is_setup_failure(int code) {
  return code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM ||
         code == EAFNOSUPPORT || code == EPROTONOSUPPORT || code == EACCES;
}

// Connects from the local tunnel address to the peer's port 3240 within the limit and returns a
// blocking socket. Setup failures and an unusable local address return before the journal record
// exists, so only later outcomes are recorded under usb.remote_connect.
Result<platform::TcpSocket> connect_to_server(const UsbConnection& connection,
                                              std::chrono::milliseconds limit) {
  auto started = platform::TcpSocket::start_connect(connection.local_ip.value,
                                                    connection.peer_ip.value, usbip_port);
  if (!started && is_setup_failure(started.error().code)) {
    return error_from_static("Não foi possível preparar a consulta USB pela VPN.");
  }
  // EADDRNOTAVAIL or EINVAL at start means the local tunnel address cannot be used; this gets its
  // own sentence and is not journaled.
  if (!started && (started.error().code == EADDRNOTAVAIL || started.error().code == EINVAL)) {
    return error_from_static("O IP VPN local não está disponível.");
  }
  core::DiagnosticEvent record("usb.remote_connect", "error");
  // Shared by the start failure, the switch to blocking and other wait errors; a zero code is left
  // out of the record.
  const auto refused = [&record](int code) {
    record.set_reason("tcp_connect_failed");
    if (code != 0) record.set_exit_code(code);
    return error_from_static(
        "O serviço USB do Cliente está indisponível para esta conexão. Verifique o diagnóstico no "
        "Cliente.");
  };
  if (!started) return refused(started.error().code);
  const auto connected = started->wait_connected(limit);
  // Only a true result is success. The socket is set blocking before it is handed on, and a
  // failure there is journaled as a refused connection.
  if (connected && *connected) {
    if (auto blocking = started->set_blocking(true); !blocking) return refused(blocking.error().code);
    record.set_outcome("ok");
    return std::move(*started);
  }
  // A false result (not connected within the limit) and ETIMEDOUT both count as a timeout; any
  // other wait error falls to refused.
  if (connected || connected.error().code == ETIMEDOUT) {
    record.set_outcome("timeout");
    record.set_reason("tcp_connect_timeout");
    return error_from_static(
        "Não foi possível alcançar o serviço USB do Cliente. Verifique o compartilhamento no "
        "Cliente e tente novamente.");
  }
  return refused(connected.error().code);
}

}  // namespace

Result<std::vector<RemoteDevice>> fetch_remote_catalog(const UsbConnection& connection,
                                                       const NamedCatalog& catalog,
                                                       RemoteCatalogLimits limits) {
  // Checked again here so that the query stays within the session pair.
  if (auto valid = validate_usb_connection(connection); !valid) return std::unexpected(valid.error());
  const auto names = parse_usb_name_catalog(catalog);
  if (!names) return std::unexpected(names.error());
  // An empty catalogue is journaled as waiting_for_share with count 0 and returns no rows without
  // opening a connection.
  if (names->devices.empty()) {
    core::DiagnosticEvent waiting("usb.remote_catalog", "ok");
    waiting.set_reason("waiting_for_share");
    waiting.set_count(0);
    return std::vector<RemoteDevice>{};
  }

  auto socket = connect_to_server(connection, limits.connect);
  if (!socket) return std::unexpected(socket.error());

  core::DiagnosticEvent record("usb.remote_catalog", "error");
  // The reply deadline starts after the connection, so the worst case is limits.connect plus
  // limits.reply, 16 seconds with the defaults.
  ReplyRead read =
      read_devlist_reply(*socket, std::chrono::steady_clock::now() + limits.reply);
  // Closed right after the read, whatever its result; bytes the server sends after the last record
  // are left unread.
  socket->close();
  if (std::holds_alternative<ReplyTimedOut>(read)) {
    record.set_outcome("timeout");
    record.set_reason("usbip_response_timeout");
    return error_from_static(
        "O Cliente foi alcançado, mas o serviço USB não concluiu a resposta. Envie o relatório "
        "nos dois computadores e tente novamente.");
  }
  // A protocol error keeps the outcome "error" and returns the read's sentence unchanged.
  if (auto* failure = std::get_if<Error>(&read)) {
    record.set_reason("usbip_protocol_failed");
    return std::unexpected(std::move(*failure));
  }
  std::vector<RemoteDevice> rows = std::move(std::get<std::vector<RemoteDevice>>(read));
  record.set_outcome("ok");
  // The journaled count is the server's row count before the catalogue filter below.
  record.set_count(rows.size());
  record.finish();

  // Drops each server row that no catalogue entry matches on bus id, vid and pid together, keeping
  // the server's order. For example, a row with a matching bus id but a different vid is dropped.
  std::erase_if(rows, [&](const RemoteDevice& row) {
    return std::ranges::none_of(names->devices, [&](const NamedDevice& entry) {
      return entry.bus_id == row.bus_id && entry.vid == row.vid && entry.pid == row.pid;
    });
  });
  // build_remote_device parses the catalogue again and copies each matching entry's name.
  return build_remote_device(std::move(rows), *names);
}

std::variant<std::vector<RemoteDevice>, ReplyTimedOut, Error> read_devlist_reply(
    const platform::TcpSocket& socket, std::chrono::steady_clock::time_point deadline) {
  // A send failure is a timeout on ETIMEDOUT or EAGAIN; end of stream is not consulted on this
  // path.
  if (auto sent = socket.write_all(devlist_request, deadline); !sent) {
    if (timed_out(sent.error())) return ReplyTimedOut{};
    return Error("Falha consultando catálogo USB remoto.");
  }
  std::array<std::uint8_t, 12> head{};
  if (auto got = socket.read_exact(head, deadline); !got) {
    return read_failure(got.error(), "Resposta USB/IP incompleta.");
  }
  // Only the first eight of the twelve head bytes are compared, because the last four are the
  // count.
  if (!std::equal(devlist_reply_head.begin(), devlist_reply_head.end(), head.begin())) {
    return Error("Versão ou resposta USB/IP incompatível.");
  }
  const std::uint32_t count = big_endian_32(std::span(head).subspan(8, 4));
  // With at most 128 records the fixed part is at most 12 + 128 × 312 = 39,948 bytes, so the 64
  // KiB limit below can only be reached through interface bytes.
  if (count > usbip_device_limit) return Error("Catálogo USB/IP remoto excedeu o limite.");

  std::vector<RemoteDevice> rows;
  std::size_t total = head.size();
  std::vector<std::uint8_t> record(usbip_device_record);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (auto got = socket.read_exact(std::span(record), deadline); !got) {
      return read_failure(got.error(), "Descritor USB/IP remoto truncado.");
    }
    // Byte 311 of each record is its interface count, at four bytes per interface; for example, 2
    // interfaces add 8 bytes.
    const std::size_t interface_bytes = 4U * record[311];
    // The running total is checked before the interface bytes are read, so an oversized reply
    // fails without reading them. For example, the head (12) plus one record (312) with 2
    // interfaces (8) gives 332.
    total += usbip_device_record + interface_bytes;
    if (total > usbip_reply_limit) return Error("Catálogo remoto excedeu 64 KiB.");
    std::vector<std::uint8_t> interfaces(interface_bytes);
    if (interface_bytes > 0) {
      if (auto got = socket.read_exact(std::span(interfaces), deadline); !got) {
        return read_failure(got.error(), "Interfaces USB/IP remotas truncadas.");
      }
    }
    // The first record that fails to parse ends the whole read with its sentence; no partial list
    // is returned.
    auto row = parse_usbip_device(record, interfaces);
    if (!row) return std::move(row.error());
    rows.push_back(std::move(*row));
  }
  return rows;
}

Result<RemoteDevice> parse_usbip_device(std::span<const std::uint8_t> record,
                                        std::span<const std::uint8_t> interfaces) {
  // A record of any other length is rejected before any offset is read.
  if (record.size() != usbip_device_record) return error_from_static("Descritor USB/IP truncado.");
  // The bus id is the text before the first zero byte of the 32-byte field at offset 256. A field
  // with no zero byte is rejected rather than read to its end.
  const auto bus_field = record.subspan(256, 32);
  const auto end = std::ranges::find(bus_field, std::uint8_t{0});
  if (end == bus_field.end()) return error_from_static("Texto USB/IP sem terminador.");
  const std::string bus_id(bus_field.begin(), end);
  if (!base::is_valid_utf8(bus_id)) return error_from_static("Texto USB/IP inválido.");
  if (auto valid = validate_bus_id(bus_id); !valid) return std::unexpected(valid.error());
  // The interface span must match the count in byte 311 exactly; read_devlist_reply sizes it the
  // same way.
  if (interfaces.size() != 4U * record[311]) {
    return error_from_static("Interfaces USB/IP truncadas.");
  }

  RemoteDevice row;
  row.bus_id = bus_id;
  // Speed is big-endian at offset 296. Vid and pid are two big-endian bytes each, at 300 and 302,
  // so bytes 0x12 0x34 give "1234". The device class is byte 306.
  row.speed = big_endian_32(record.subspan(296, 4));
  row.vid = hex4((unsigned{record[300]} << 8) | record[301]);
  row.pid = hex4((unsigned{record[302]} << 8) | record[303]);
  row.device_class = record[306];
  // Each interface keeps the first three of its four bytes, and the fourth is not stored. The size
  // check above already makes the span a multiple of four.
  for (std::size_t i = 0; i + 3 < interfaces.size(); i += 4) {
    row.interfaces.push_back({interfaces[i], interfaces[i + 1], interfaces[i + 2]});
  }
  // A class counts if the device class or any interface class carries it, so a device with a
  // single hub interface is blocked as a hub.
  const auto any_class = [&](std::uint8_t code) {
    return row.device_class == code ||
           std::ranges::any_of(row.interfaces,
                               [code](const UsbInterface& i) { return i.class_code == code; });
  };
  // Class 9 blocks the row with the hub sentence, but the row is still returned and listed.
  if (any_class(9)) {
    row.eligible = false;
    row.blocked_reason = std::string(hub_reason);
  }
  // Class 3 is passed as input and class 8 as storage, which gives the same warnings as the local
  // inventory; neither makes the row ineligible.
  row.warning = share_warning_text(any_class(3), any_class(8));
  return row;
}

Result<std::vector<RemoteDevice>> build_remote_device(std::vector<RemoteDevice> rows,
                                                      const NamedCatalog& catalog) {
  // Parses the catalogue itself, so rows not filtered by fetch_remote_catalog work too; an
  // unmatched row keeps no name.
  const auto names = parse_usb_name_catalog(catalog);
  if (!names) return std::unexpected(names.error());
  for (RemoteDevice& row : rows) {
    const auto entry = std::ranges::find_if(names->devices, [&](const NamedDevice& candidate) {
      return candidate.bus_id == row.bus_id && candidate.vid == row.vid && candidate.pid == row.pid;
    });
    // If the catalogue holds duplicates, the first matching entry's name wins.
    if (entry != names->devices.end()) row.name = entry->name;
  }
  return rows;
}

// An absent name, blocked reason or warning becomes JSON null through optional_json_text. The
// interfaces key is always an array, empty when the device reports none.
nlohmann::ordered_json remote_device_json(const RemoteDevice& device) {
  nlohmann::ordered_json json;
  json["busId"] = device.bus_id;
  json["name"] = optional_json_text(device.name);
  json["vid"] = device.vid;
  json["pid"] = device.pid;
  json["deviceClass"] = device.device_class;
  json["speed"] = device.speed;
  json["interfaces"] = nlohmann::ordered_json::array();
  for (const UsbInterface& entry : device.interfaces) {
    nlohmann::ordered_json item;
    item["classCode"] = entry.class_code;
    item["subClass"] = entry.sub_class;
    item["protocol"] = entry.protocol;
    json["interfaces"].push_back(std::move(item));
  }
  json["eligible"] = device.eligible;
  json["blockedReason"] = optional_json_text(device.blocked_reason);
  json["warning"] = optional_json_text(device.warning);
  return json;
}

}  // namespace kivo::usb
