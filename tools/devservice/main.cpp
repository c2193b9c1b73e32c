// kivo-devservice: the session service on this machine, at the address the build's programs
// use (KIVO_SESSION_SERVICE_URL), with the development certificate made at configure time. It
// runs until interrupted.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <chrono>

#include "account_service.h"
#include "kivo/build_config.h"
#include "service_server.h"
#include "site_updates.h"
#include "tunnel_hub.h"

namespace {

// The host as written and the port as a number, as filled by parse_service_address.
struct Address {
  std::string host;
  int port = 0;
};

// "https://host:port" with an IPv4 host and a port; nothing else is served.
bool parse_service_address(std::string_view url, Address& out) {
  constexpr std::string_view scheme = "https://";
  if (!url.starts_with(scheme)) return false;
  url.remove_prefix(scheme.size());
  // The last colon separates the host from the port.
  const auto colon = url.rfind(':');
  if (colon == std::string_view::npos || url.find('/') != std::string_view::npos) return false;
  // The host is written before the port is checked, so on a false return out may hold part of the
  // address.
  out.host = std::string(url.substr(0, colon));
  const std::string port(url.substr(colon + 1));
  char* end = nullptr;
  const long value = std::strtol(port.c_str(), &end, 10);
  // strtol must consume the whole text and give a value from 1 to 65535, so "", "0", "70000" and
  // "8443x" are refused.
  if (port.empty() || *end != '\0' || value <= 0 || value > 65535) return false;
  out.port = static_cast<int>(value);
  return !out.host.empty();
}

// sig_atomic_t is the type a signal handler may write. volatile makes the wait loop read it afresh
// each time.
volatile std::sig_atomic_t stop_requested = 0;

}  // namespace

int main(int argc, char** argv) {
  bool network_ready = false;
  std::string hub_interface;
  std::string offered_version = kivo::build::app_version;
  // --hub and --offer-update take the next argument; either one given last without a value falls
  // through to the usage message.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--network-ready") {
      network_ready = true;
    } else if (arg == "--hub" && i + 1 < argc) {
      hub_interface = argv[++i];
    } else if (arg == "--offer-update" && i + 1 < argc) {
      offered_version = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: kivo-devservice [--network-ready] [--hub <interface>] [--offer-update <version>]\n"
                   "  --network-ready           approved sessions report both tunnel ends at once\n"
                   "  --hub <interface>         the tunnels' hub: a WireGuard interface, up, on the\n"
                   "                            endpoint's port; sessions' ends become its peers and\n"
                   "                            its handshakes make their network ready\n"
                   "  --offer-update <version>  the site's signed manifest names this version\n");
      // Bad arguments return 2; setup failures below return 1.
      return 2;
    }
  }

  Address address;
  if (!parse_service_address(kivo::build::session_service_url, address)) {
    std::fprintf(stderr, "The build's session service address is not https://host:port: %s\n",
                 kivo::build::session_service_url);
    return 1;
  }

  kivo::devservice::ServiceOptions service_options;
  service_options.network_ready_on_approval = network_ready;
  const std::string endpoints = kivo::build::vpn_endpoints;
  // Only the first entry of the semicolon-separated list is offered. With no semicolon, find gives
  // npos and the whole string is kept.
  service_options.vpn_endpoint = endpoints.substr(0, endpoints.find(';'));
  if (!hub_interface.empty()) {
    // The hub's key is needed before the service is built, because the options are handed to it at
    // construction.
    const auto key = kivo::devservice::TunnelHub::public_key_of(hub_interface);
    if (!key) {
      std::fprintf(stderr, "wg cannot show the hub %s's public key\n", hub_interface.c_str());
      return 1;
    }
    service_options.server_public_key = *key;
  }
  auto service = std::make_shared<kivo::devservice::SessionService>(service_options);
  std::unique_ptr<kivo::devservice::TunnelHub> hub;
  if (!hub_interface.empty()) {
    // The hub is given the service, which main's shared_ptr keeps until return; the hub is reset
    // first at shutdown.
    hub = std::make_unique<kivo::devservice::TunnelHub>(hub_interface, *service);
    std::printf("Tunnels' hub: %s, public key %s\n", hub_interface.c_str(),
                service_options.server_public_key.c_str());
  }

  kivo::devservice::ServerOptions server_options;
  server_options.host = address.host;
  server_options.port = address.port;
  server_options.certificate_path = KIVO_DEVSERVICE_CERTIFICATE;
  server_options.key_path = KIVO_DEVSERVICE_KEY;
  // Every request answered, so that a client's failed step can be matched with what the service
  // saw of it (or that it saw nothing).
  auto log_mutex = std::make_shared<std::mutex>();
  // Both servers' copies of this callback share one mutex, so lines from concurrent requests are
  // never interleaved.
  server_options.request_log = [log_mutex](const std::string& line) {
    const std::lock_guard lock(*log_mutex);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  };
  kivo::devservice::ServiceServer server(server_options, service);
  if (!server.start()) {
    std::fprintf(stderr, "Cannot serve on %s:%d with %s\n", address.host.c_str(), address.port,
                 KIVO_DEVSERVICE_CERTIFICATE);
    return 1;
  }
  std::printf("Session service listening on https://%s:%d\n", address.host.c_str(), server.port());

  // The account service on the site address; the session service accepts only the pairing
  // tickets it issued.
  Address site;
  if (!parse_service_address(kivo::build::site_url, site)) {
    std::fprintf(stderr, "The build's site address is not https://host:port: %s\n",
                 kivo::build::site_url);
    return 1;
  }
  kivo::devservice::AccountService& account = service->account();
  // account lives inside the service, which main keeps alive for as long as the servers run.
  service->set_ticket_check(
      [&account](std::string_view ticket) { return account.accepts_ticket(ticket); });
  auto& updates = service->site_updates();
  updates.set_origin(kivo::build::site_url);
  updates.set_offered_version(offered_version);
  if (const auto seed = kivo::devservice::read_ed25519_seed(KIVO_DEVSERVICE_UPDATE_KEY)) {
    updates.set_signing_seed(*seed);
  } else {
    std::fprintf(stderr, "No update signing key in %s\n", KIVO_DEVSERVICE_UPDATE_KEY);
    return 1;
  }
  // Copying server_options keeps the certificate, the key and the request log; only the address
  // changes.
  kivo::devservice::ServerOptions site_options = server_options;
  site_options.host = site.host;
  site_options.port = site.port;
  kivo::devservice::ServiceServer site_server(site_options, service);
  if (!site_server.start()) {
    std::fprintf(stderr, "Cannot serve on %s:%d with %s\n", site.host.c_str(), site.port,
                 KIVO_DEVSERVICE_CERTIFICATE);
    return 1;
  }
  std::printf("Account service listening on https://%s:%d%s\n", site.host.c_str(),
              site_server.port(), "/vimbo/api/app");
  std::printf("Update manifest at %s/uploads/kivo/latest.json offers %s\n", kivo::build::site_url,
              offered_version.c_str());
  std::printf("Demonstration technician: e-mail %s, password %s\n",
              account.options().email.c_str(), account.options().password.c_str());
  std::fflush(stdout);

  // Captureless lambdas convert to plain handler pointers. They only set the flag, which the loop
  // below polls every 200 ms.
  std::signal(SIGINT, [](int) { stop_requested = 1; });
  std::signal(SIGTERM, [](int) { stop_requested = 1; });
  while (stop_requested == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // Shutdown ends the hub first, then the site server, then the session server.
  hub.reset();
  site_server.stop();
  server.stop();
  return 0;
}
