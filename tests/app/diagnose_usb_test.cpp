// "--diagnose" over a sysfs tree and fake USB/IP components: devices and components, keys in
// ascending byte order at every level; a failing listing leaves only the environment and error.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/diagnostics_modes.h"
#include "platform/linux/usb_nodes_sysfs.h"
#include "platform/platform.h"
#include "support/fake_usb_sysfs.h"
#include "support/fake_windows.h"
#include "support/temp_platform.h"
#include "usb/diagnose_sources.h"

namespace kivo::app {
namespace {

namespace fs = std::filesystem;
using test_support::FakeProgram;

// Because ordered_json keeps insertion order, items() gives the keys in the order they appeared in
// the printed text. The tests compare that order against sorted lists to check how the printer
// orders keys.
std::vector<std::string> keys_in_text_order(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

class DiagnoseUsb : public ::testing::Test {
 protected:
  // platform_ is declared before sysfs_ and nodes_, so its root already exists when both are
  // pointed at the same sys directory. Whatever the fake writes there is what the real sysfs
  // reader lists.
  DiagnoseUsb() : sysfs_(platform_.root() / "sys"), nodes_(platform_.root() / "sys") {
    platform::Platform installed = platform::current();
    // The current platform is kept, and only its USB node source is swapped for the reader over
    // the temporary tree.
    installed.usb_nodes = &nodes_;
    platform::install(installed);
    // Both programs are installed and attested, so the version probes reach the replies set below
    // rather than failing as absent.
    for (const FakeProgram program : {FakeProgram::usbipd, FakeProgram::usbip}) {
      windows_.install(program);
      windows_.attest(program);
    }
    windows_.set_reply(FakeProgram::usbipd, {.standard_output = "5.3.0+88.g1a2b\n"});
    windows_.set_reply(FakeProgram::usbip, {.standard_output = "usbip (0.9.8.1)\n"});
    sources_.list_usb_devices = usb::diagnose_usb_devices;
    sources_.usbip_environment = usb::diagnose_usbip_environment;
  }

  // printed() runs the environment mode as the client edition and requires an empty error stream.
  // It parses the output as ordered_json so the printed key order survives for the checks.
  nlohmann::ordered_json printed() {
    std::ostringstream out;
    std::ostringstream err;
    run_diagnostic_mode(DiagnosticMode::environment, "client", sources_, out, err);
    EXPECT_TRUE(err.str().empty());
    return nlohmann::ordered_json::parse(out.str());
  }

  test_support::TempPlatform platform_;
  test_support::FakeWindows windows_;
  test_support::FakeUsbSysfs sysfs_;
  platform::SysfsUsbNodes nodes_;
  DiagnosticSources sources_;
};

TEST_F(DiagnoseUsb, DevicesAndComponentsWithSortedKeys) {
  sysfs_.add_sample_tree();
  const auto document = printed();
  EXPECT_EQ(keys_in_text_order(document),
            (std::vector<std::string>{"devices", "diagnosticsLogPath", "environment", "usbip"}));
  // add_sample_tree yields exactly seven devices. Index 3 is the one whose id carries backslashes
  // and an apostrophe.
  ASSERT_EQ(document["devices"].size(), 7U);
  const auto& first = document["devices"][0];
  EXPECT_EQ(keys_in_text_order(first),
            (std::vector<std::string>{"className", "id", "isMobileCandidate", "isSystem",
                                      "manufacturer", "mode", "name", "pid", "vid"}));
  EXPECT_EQ(first["name"], "ADB Interface");
  EXPECT_EQ(first["mode"], "Interface ADB");
  EXPECT_EQ(document["devices"][3]["id"], "USB\\VID_18D1&PID_4EE7\\AB'12");
  EXPECT_EQ(keys_in_text_order(document["usbip"]),
            (std::vector<std::string>{"clientAvailable", "clientVersion", "compatibility",
                                      "message", "serverAvailable", "serverVersion"}));
  EXPECT_EQ(document["usbip"]["serverVersion"], "5.3.0");
  EXPECT_EQ(document["usbip"]["clientVersion"], "0.9.8.1");
}

TEST_F(DiagnoseUsb, FailingListingLeavesEnvironmentAndError) {
  // The devices directory is replaced by a regular file of the same name, so listing it fails
  // while the rest of the tree stays in place.
  fs::remove_all(sysfs_.root() / "bus" / "usb" / "devices");
  std::ofstream(sysfs_.root() / "bus" / "usb" / "devices") << "x";
  const auto document = printed();
  EXPECT_EQ(keys_in_text_order(document), (std::vector<std::string>{"environment", "error"}));
  EXPECT_EQ(document["error"], "Falha ao consultar dispositivos USB (Windows 20).");
  // No probe of usbipd was made, so the failed listing ends the report before the USB/IP
  // components are queried.
  EXPECT_TRUE(windows_.calls(FakeProgram::usbipd).empty());
}

}  // namespace
}  // namespace kivo::app
