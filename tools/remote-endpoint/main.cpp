// kivo-remote-endpoint: runs one side of a remote session outside the application, for
// development. The Linux platform, capture on $DISPLAY, and the firewall steps answered by a
// stand-in that succeeds (nothing is changed on this machine's firewall).
//
//   kivo-remote-endpoint --role client|technician --interface <name> --session <32 hex>
//                        --credential <64 hex> --local <IPv4> --peer <IPv4> --seconds N
//                        [--input '<InputEvent JSON>']...
//
// Prints the remote status as one compact JSON line a second, stops after N seconds, waits until
// the session has settled and prints the last status; exits 0. A technician given input events
// sends them, once its status shows control enabled and a frame, each followed by a barrier, and
// prints {"input":"applied"} or {"input":"<sentence>"} for each. A refused start: its sentence on
// standard error, exit 1. Wrong arguments: the usage on standard error, exit 2.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/hex.h"
#include "base/json.h"
#include "platform/linux/linux_platform.h"
#include "remote/control_requests.h"
#include "remote/input_event_json.h"
#include "remote/remote_lifecycle.h"
#include "remote/remote_session.h"
#include "remote/remote_snapshot.h"
#include "vpn/ipv4.h"

namespace {

using namespace kivo;

constexpr std::string_view usage =
    "usage: kivo-remote-endpoint --role client|technician --interface <name> --session <32 hex> "
    "--credential <64 hex> --local <IPv4> --peer <IPv4> --seconds N "
    "[--input '<InputEvent JSON>']...\n";

struct Options {
  remote::RemoteStartParams params;
  int seconds = 0;
  std::vector<remote::InputEvent> inputs;
};

std::optional<remote::InputEvent> read_input_option(std::string_view text) {
  const auto value = base::parse_json_strict(text);
  if (!value) return std::nullopt;
  return remote::read_input_event(*value);
}

std::optional<Options> read_options(int argc, char** argv) {
  std::map<std::string_view, std::string_view> values;
  std::vector<remote::InputEvent> inputs;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    if (name == "--input") {
      auto event = read_input_option(argv[i + 1]);
      if (!event) return std::nullopt;
      inputs.push_back(std::move(*event));
      continue;
    }
    if (!name.starts_with("--") || values.contains(name)) return std::nullopt;
    values[name] = argv[i + 1];
  }
  if (argc % 2 != 1 || values.size() != 7) return std::nullopt;
  const auto value = [&](std::string_view name) -> std::optional<std::string_view> {
    const auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
  const auto role = value("--role");
  const auto interface = value("--interface");
  const auto session = value("--session");
  const auto credential_text = value("--credential");
  const auto local = value("--local");
  const auto peer = value("--peer");
  const auto seconds_text = value("--seconds");
  if (!role || !interface || !session || !credential_text || !local || !peer || !seconds_text) {
    return std::nullopt;
  }
  auto credential = base::hex_decode(*credential_text);
  const auto local_address = vpn::parse_ipv4(*local);
  const auto peer_address = vpn::parse_ipv4(*peer);
  Options options;
  const auto parsed = std::from_chars(seconds_text->data(),
                                      seconds_text->data() + seconds_text->size(), options.seconds);
  if (!credential || credential->size() != 32 || !local_address || !peer_address ||
      parsed.ec != std::errc() || parsed.ptr != seconds_text->data() + seconds_text->size() ||
      options.seconds < 0) {
    return std::nullopt;
  }
  options.params.interface_name = std::string(*interface);
  options.params.session_id = std::string(*session);
  options.params.role = std::string(*role);
  options.params.credential = base::Secret(*credential);
  base::wipe(*credential);
  options.params.local_address = *local_address;
  options.params.peer_address = *peer_address;
  options.inputs = std::move(inputs);
  if (!options.inputs.empty() && *role != "technician") return std::nullopt;
  return options;
}

remote::RemoteSnapshot print_status(remote::RemoteState& state) {
  auto snapshot = remote::remote_status_snapshot(state);
  std::cout << remote::snapshot_json(snapshot).dump() << std::endl;
  return snapshot;
}

// Sends one event and waits until the customer has applied it: "applied", or the sentence.
std::string apply_input(remote::RemoteState& state, const remote::InputEvent& event) {
  if (auto sent = remote::send_remote_input(state, event); !sent) return sent.error().sentence();
  std::shared_ptr<remote::RemoteSession> session;
  {
    std::lock_guard slot(state.slot_mutex);
    session = state.session;
  }
  if (!session) return std::string(remote::control_ended_sentence);
  if (auto synced = remote::sync_control_barrier(*session); !synced) {
    return synced.error().sentence();
  }
  return "applied";
}

}  // namespace

int main(int argc, char** argv) {
  auto options = read_options(argc, argv);
  if (!options) {
    std::cerr << usage;
    return 2;
  }
  platform::LinuxPlatform linux_platform;
  platform::install(linux_platform.platform());

  remote::RemoteServices services = remote::default_remote_services();
  services.prepare_firewall = [] { return Result<void>{}; };
  services.run_script = [](std::string_view, core::FixedText, std::string_view, base::Duration) {
    return Result<std::string>(std::string());
  };
  remote::RemoteState state(std::move(services));

  auto started = remote::start_remote_session(state, std::move(options->params));
  if (!started) {
    std::cerr << started.error().sentence() << '\n';
    return 1;
  }
  bool inputs_sent = options->inputs.empty();
  for (int second = 0; second < options->seconds; ++second) {
    const auto snapshot = print_status(state);
    if (!inputs_sent && snapshot.control_enabled && snapshot.frames > 0) {
      inputs_sent = true;
      for (const auto& event : options->inputs) {
        std::cout << nlohmann::json{{"input", apply_input(state, event)}}.dump() << std::endl;
      }
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  (void)remote::stop_remote_session(state);
  while (!remote::remote_session_settled(state)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  print_status(state);
  return 0;
}
