// The USB names catalogue: cleaning names, the entries of shared rows, the strict reading of a
// received catalogue and the names a session publishes.
#include "usb/usb_names.h"

#include "platform/linux/usb_nodes_sysfs.h"
#include "platform/platform.h"
#include "windows_fixture.h"

namespace kivo::usb {
namespace {

using test_support::FakeProgram;

// Per these cases, whitespace runs and line ends become one space, the ends are trimmed, control
// and direction marks are dropped, and nothing left gives nullopt. The result is cut to 160
// characters counted as code points, then trimmed again. Example: 159 'a' plus " b" cut to 160
// leaves a trailing space, which trims to 159 'a'; 159 'x' plus two 'é' keeps one 'é'.
TEST(UsbNames, SanitizeTable) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"  Pixel\n 7\t", "Pixel 7"},
      {"Moto\r\nG\u00a0Power", "Moto G Power"},
      {"\u202eEvil\u200f name", "Evil name"},
      {"\x01\x02\u0085", std::nullopt},
      {" \t\n", std::nullopt},
      {"", std::nullopt},
      {std::string(200, 'a'), std::string(160, 'a')},
      {std::string(159, 'a') + " b", std::string(159, 'a')},
      {std::string(170, 'x') + "\u00e9", std::string(160, 'x')},
      {std::string(159, 'x') + "\u00e9\u00e9", std::string(159, 'x') + "\u00e9"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(sanitize_usb_name(text), expected) << text;
  }
}

// A valid row keeps its ids in their own letter case and gets a cleaned description. A description
// that cleans to nothing, a bus id not in port form, a missing id or a three-digit vid gives no
// entry.
TEST(UsbNames, EntriesOfRows) {
  ExportableDevice row;
  row.bus_id = "1-2";
  row.vid = "18d1";
  row.pid = "4EE7";
  row.description = " Pixel\n7 ";
  EXPECT_EQ(named_device_from(row), (NamedDevice{"1-2", "18d1", "4EE7", "Pixel 7"}));
  for (const auto& change : std::vector<std::function<void(ExportableDevice&)>>{
           [](ExportableDevice& r) { r.description = "\t\x01"; },
           [](ExportableDevice& r) { r.bus_id = "IncompatibleHub"; },
           [](ExportableDevice& r) { r.bus_id.reset(); },
           [](ExportableDevice& r) { r.vid = "18D"; },
           [](ExportableDevice& r) { r.pid.reset(); }}) {
    ExportableDevice changed = row;
    change(changed);
    EXPECT_EQ(named_device_from(changed), std::nullopt);
  }
}

TEST(UsbNames, ParseTable) {
  const auto catalog = [](std::vector<NamedDevice> devices) { return NamedCatalog{devices}; };
  std::vector<NamedDevice> full;
  // 33 entries is one over the limit; after the pop, 32 are accepted.
  for (int i = 1; i <= 33; ++i) full.push_back({"1-" + std::to_string(i), "18D1", "4EE7", "x"});
  EXPECT_EQ(parse_usb_name_catalog(catalog(full)).error().sentence(),
            "Catálogo de nomes USB excedeu o limite.");
  full.pop_back();
  EXPECT_TRUE(parse_usb_name_catalog(catalog(full)));
  // An empty catalogue is valid; accepted entries come back with upper-case ids and cleaned names.
  EXPECT_EQ(parse_usb_name_catalog(catalog({})), Result<NamedCatalog>(NamedCatalog{}));
  EXPECT_EQ(parse_usb_name_catalog(catalog({{"1-2", "18d1", "4ee7", " Pixel\n7"}})),
            Result<NamedCatalog>(catalog({{"1-2", "18D1", "4EE7", "Pixel 7"}})));

  // Duplicate bus ids are refused even when the pid differs. A bus segment with a leading zero and
  // a name that cleans to nothing each have their own sentence.
  const std::pair<std::vector<NamedDevice>, std::string> refused[] = {
      {{{"1-2", "18D1", "4EE7", "a"}, {"1-2", "18D1", "4EE8", "b"}}, "Catálogo de nomes USB inválido."},
      {{{"1-2", "18D", "4EE7", "a"}}, "Catálogo de nomes USB inválido."},
      {{{"1-2", "18D1", "4EEG", "a"}}, "Catálogo de nomes USB inválido."},
      {{{"01-2", "18D1", "4EE7", "a"}}, "Identificador de porta USB inválido."},
      {{{"1-2", "18D1", "4EE7", " \x01 "}}, "Nome USB vazio."},
  };
  for (const auto& [devices, sentence] : refused) {
    EXPECT_EQ(parse_usb_name_catalog(catalog(devices)).error().sentence(), sentence);
  }
}

// Reading needs a "devices" array and, in each entry, string busId, vid, pid and name. Other keys
// are ignored, key case counts, and one bad entry refuses the whole record. Ids are not normalised
// at this step.
TEST(UsbNames, ReadsTheServiceRecordByExactNames) {
  EXPECT_EQ(read_named_catalog(nlohmann::json::parse(
                R"({"devices":[{"busId":"1-2","vid":"18d1","pid":"4ee7","name":"P","x":1}],"y":2})")),
            (NamedCatalog{{{"1-2", "18d1", "4ee7", "P"}}}));
  for (const char* text : {R"({"devices":[{"busId":"1-2","vid":"18d1","pid":"4ee7"}]})",
                           R"({"devices":[{"busId":"1-2","vid":"18d1","pid":"4ee7","name":null}]})",
                           R"({"devices":{}})", R"({"Devices":[]})", R"([])"}) {
    EXPECT_EQ(read_named_catalog(nlohmann::json::parse(text)), std::nullopt) << text;
  }
  // Keys come out sorted because nlohmann::json objects keep their keys sorted by default.
  EXPECT_EQ(named_catalog_json({}).dump(), R"({"devices":[]})");
  EXPECT_EQ(named_catalog_json({{"1-2", "18D1", "4EE7", "Pixel"}}).dump(),
            R"({"devices":[{"busId":"1-2","name":"Pixel","pid":"4EE7","vid":"18D1"}]})");
}

class SharedNames : public WindowsFixture {
 protected:
  // USB nodes are read from a path that does not exist, which reads as no device. The usbipd fake
  // is installed and attested.
  SharedNames() : nodes_(platform_.root() / "no-sys") {
    platform::Platform installed = platform::current();
    installed.usb_nodes = &nodes_;
    platform::install(installed);
    windows_.install(FakeProgram::usbipd);
    windows_.attest(FakeProgram::usbipd);
  }
  platform::SysfsUsbNodes nodes_;
};

// Forty owned shares, each matched by a row; only the first 32 names come back, in share order.
TEST_F(SharedNames, AtMost32OwnedSharesAndNothingWhileReconfirming) {
  UsbSession usb;
  std::string devices;
  for (int i = 1; i <= 40; ++i) {
    const std::string id = "USB\\VID_18D1&PID_4EE7\\S" + std::to_string(i);
    char guid[40];
    // Each GUID ends with the share's number, so each row's PersistedGuid matches its share.
    std::snprintf(guid, sizeof guid, "00000000-0000-0000-0000-%012d", i);
    usb.shares.push_back({id, "1-" + std::to_string(i), std::string(guid), false});
    if (i > 1) devices += ",";
    devices += R"({"BusId":"1-)" + std::to_string(i) + R"(","Description":"Phone )" +
               std::to_string(i) + R"(","InstanceId":")" + nlohmann::json(id).dump().substr(1);
    devices.pop_back();
    devices += R"(","IsForced":false,"PersistedGuid":")" + std::string(guid) + "\"}";
  }
  // The first usbipd reply answers the version query, the second the state listing.
  windows_.queue_reply(FakeProgram::usbipd, {.standard_output = "5.3.0"});
  windows_.queue_reply(FakeProgram::usbipd,
                       {.standard_output = R"({"Devices":[)" + devices + "]}"});
  const auto names = shared_device_names(usb);
  ASSERT_TRUE(names) << names.error().sentence();
  ASSERT_EQ(names->size(), 32U);
  EXPECT_EQ(names->front(), (NamedDevice{"1-1", "18D1", "4EE7", "Phone 1"}));
  EXPECT_EQ(names->back().bus_id, "1-32");

  usb.reconfirm_required = true;
  // While reconfirming, or while a cleanup message stands, the list is empty and usbipd is not run
  // again, as the total of two calls shows.
  EXPECT_EQ(shared_device_names(usb), Result<std::vector<NamedDevice>>(std::vector<NamedDevice>{}));
  usb.reconfirm_required = false;
  usb.cleanup_message = "x";
  EXPECT_EQ(shared_device_names(usb), Result<std::vector<NamedDevice>>(std::vector<NamedDevice>{}));
  EXPECT_EQ(windows_.calls(FakeProgram::usbipd).size(), 2U);
}

}  // namespace
}  // namespace kivo::usb
