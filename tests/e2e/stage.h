// The stage of the whole-attendance test, inside the namespaces stage.sh made: two virtual
// displays (the customer's 1920 x 1080, the technician's 1600 x 900), the local session and
// account services, a temporary Windows root with the fake outside programs mounted at the
// program's fixed place (the tunnel program loading real WireGuard interfaces), a sysfs with a
// phone in EDL mode, and each edition, with a home of its own, started by its own WebDriver.
//
// KIVO_E2E_DISPLAY (":0", say) puts both editions on that display instead of the virtual ones, to
// watch a run. Every step saves both displays' pictures under the build tree; a failing step
// names them.
// Everything started is ended when the stage goes, and what the fakes recorded stays readable
// until then.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "child.h"
#include "support/fake_windows.h"
#include "webdriver.h"

namespace kivo::e2e {

// One display with the edition shown on it.
struct Side {
  explicit Side(std::string side_name) : name(std::move(side_name)) {}
  std::string name;  // "technician" or "customer"
  std::string display{};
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

  // Starts a program on that side's display (its output in the evidence's <log>), or runs one to
  // its end.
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
  // The processes of this network namespace other than this one and its runner (stage.sh).
  static std::vector<std::string> namespace_processes();

  // Stops the local session and account services, as an outage would.
  void stop_services() { services_.reset(); }

  // Ends the editions, their drivers, the tray, the displays and the services, in that order.
  void stop_all();

  std::filesystem::path tunnels_folder() const { return windows_.root() / "e2e-tunnels"; }

 private:
  void start_display(Side& side, const std::string& size);
  void start_services();
  void prepare_windows();
  void prepare_usb_devices();
  void start_edition(Side& side, const std::string& binary, int port);
  std::string screenshots(const std::string& name);

  // First: the folders below live in its temporary folder.
  test_support::FakeWindows windows_;
  std::filesystem::path evidence_;
  std::filesystem::path work_;
  int steps_ = 0;
  Side technician_{"technician"};
  Side customer_{"customer"};
  std::unique_ptr<Child> services_;
  std::string email_;
  std::string password_;
};

}  // namespace kivo::e2e
