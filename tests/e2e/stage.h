// The stage of the whole attendance, inside the namespaces stage.sh made: three networks
// (networks.sh): the service's, where this process, the local session and account services and
// the tunnels' hub (a wireguard-go interface, whose peers the service keeps) live, and one for
// each edition, joined to it; two virtual displays (the customer's 1920 x 1080, the technician's
// 1600 x 900), reached through their sockets' paths from every network; a temporary Windows root
// with the fake outside programs mounted at the program's fixed place (the tunnel program loading
// real WireGuard interfaces in the edition's network); a sysfs with a phone in EDL mode; and each
// edition, started by its own WebDriver in its own network, which this process reaches at the
// edition's end of its network's pair. Every byte between the editions goes through their tunnels
// and the hub.
// Each edition runs elevated for a desktop user of its own, as on two customers' computers
// (PKEXEC_UID names it): two users that only the stage's user database knows (copies of
// /etc/passwd and /etc/group mounted over the machine's in the stage's mount namespace), with
// uids no user of the machine has and homes in the run's temporary folder. Their per-user data
// lands in the stage's own /var/lib/kivo-usb (stage.sh) and is copied to the evidence when the
// editions end.
//
// KIVO_E2E_DISPLAY (":0", say) puts both editions on that display instead of the virtual ones, to
// watch a run. Every step saves both displays' pictures under the build tree; a failing step
// names them.
// Everything started is ended when the stage goes, and what the fakes recorded stays readable
// until then.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "child.h"
#include "support/fake_windows.h"
#include "webdriver.h"

namespace kivo::e2e {

// The text as one word of a shell command line ("sh -c"), read back exactly as it is whatever it
// holds (spaces, quotes, "$", newlines): a path of the build tree goes into a command so.
std::string shell_quoted(std::string_view text);

// One display with the edition shown on it.
struct Side {
  Side(std::string side_name, std::string address)
      : name(std::move(side_name)), uplink_address(std::move(address)) {}
  std::string name;  // "technician" or "customer"
  // The edition's end of its network's pair with the service's network.
  std::string uplink_address;
  // The handle of the edition's network namespace.
  std::filesystem::path network() const { return "/run/netns/kivo-" + name; }
  std::string display{};
  // The desktop user the edition runs elevated for, none where the stage cannot give files to
  // another user (entered as a user other than root, whose namespaces map root alone).
  std::optional<unsigned> desktop_uid{};
  // That user's home, with its Downloads folder.
  std::filesystem::path home{};
  std::unique_ptr<Child> xserver{};
  std::unique_ptr<Child> tray{};
  std::unique_ptr<Child> driver_process{};
  std::unique_ptr<WebDriver> driver{};
  std::string main_window{};
};

class Stage {
 public:
  // The evidence of this run goes to evidence/<run name>/.
  explicit Stage(const std::string& run_name);
  Stage(const Stage&) = delete;
  Stage& operator=(const Stage&) = delete;
  ~Stage();

  Side& technician() { return technician_; }
  Side& customer() { return customer_; }
  test_support::FakeWindows& windows() { return windows_; }
  const test_support::FakeWindows& windows() const { return windows_; }
  const std::string& email() const { return email_; }
  const std::string& password() const { return password_; }

  // Starts both editions, each through its WebDriver, and waits for their main windows.
  void start_editions();

  // Runs one step of the attendance; afterwards (or when it fails) both displays' pictures are
  // saved as <nn>-<step>-<side>.png. A failure names them.
  void step(const std::string& name, const std::function<void()>& work);

  // Starts a program on that side's computer: in its network, on its display (its output in the
  // evidence's <log>), or runs one to its end.
  std::unique_ptr<Child> start_on(const Side& side, const std::vector<std::string>& arguments,
                                  const std::string& log);
  int run_on(const Side& side, const std::vector<std::string>& arguments);
  std::filesystem::path evidence_file(const std::string& name) const { return evidence_ / name; }

  // The tunnels the fake tunnel program holds now (their records' names).
  std::vector<std::string> tunnel_records() const;
  // The address (dotted, without its prefix length) of the tunnel whose name starts so
  // ("KivoC", "KivoT").
  std::string tunnel_address(const std::string& prefix) const;
  // The USB imports the fake usbip holds now, each "<address>:3240/<bus id>".
  std::vector<std::string> usb_imports() const;
  // Runs the work on a thread in that side's network: the sockets it makes are that computer's.
  static void in_network(const Side& side, const std::function<void()>& work);
  // The processes of the stage (its process namespace) other than this one and its runner
  // (stage.sh).
  static std::vector<std::string> namespace_processes();
  // What of the tunnels is there now: WireGuard interfaces ("<network>:<name>") in the three
  // networks, and control sockets in /run/wireguard.
  std::vector<std::string> tunnel_leftovers() const;

  // Packets that arrived on the customer's tunnel interfaces for that TCP port so far.
  std::uint64_t customer_tunnel_packets(int port) const;
  // What the hub said of each peer it removed: the peer's tunnel address (with its prefix) and
  // the bytes the hub received from it and sent to it.
  struct HubPeerTotals {
    std::string allowed_address;
    std::uint64_t received = 0;
    std::uint64_t sent = 0;
  };
  std::vector<HubPeerTotals> hub_removed_peers() const;
  // The hub's latest handshake with each of its peers, "<key> <unix seconds>".
  std::vector<std::string> hub_handshakes() const;
  // Changes the copy of every tunnel configuration whose name starts so, before the tunnel
  // program loads it, by the sed script.
  void break_tunnels(const std::string& prefix, const std::string& sed_script);

  // Stops the local session and account services, as an outage would.
  void stop_services() { services_.reset(); }

  // Ends the editions, their drivers, the tray, the displays, the services and the hub, in that
  // order.
  void stop_all();

  std::filesystem::path tunnels_folder() const { return windows_.root() / "e2e-tunnels"; }

 private:
  void start_display(Side& side, const std::string& size);
  void start_networks();
  void start_services();
  std::vector<std::string> on_side(const Side& side, const std::vector<std::string>& arguments) const;
  void prepare_windows();
  void prepare_usb_devices();
  void prepare_desktop_users();
  void keep_user_data();
  void start_edition(Side& side, const std::string& binary, int port);
  std::string screenshots(const std::string& name);

  // First: the folders below live in its temporary folder.
  test_support::FakeWindows windows_;
  std::filesystem::path evidence_;
  std::filesystem::path work_;
  int steps_ = 0;
  Side technician_{"technician", "10.99.1.2"};
  Side customer_{"customer", "10.99.2.2"};
  std::unique_ptr<Child> hub_;
  std::unique_ptr<Child> services_;
  std::string email_;
  std::string password_;
};

}  // namespace kivo::e2e
