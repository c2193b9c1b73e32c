// Reading usbipd-win's state and the checks of bus ids and binding GUIDs.
#include "usb/usbipd_state.h"

#include "usb/components.h"
#include "windows_fixture.h"

namespace kivo::usb {
namespace {

using test_support::FakeProgram;

// The sentence expected for any output whose shape or member types do not match the state format.
const std::string format =
    "Formato usbipd state incompatível. Esta versão requer usbipd-win 5.3.0.";
const std::string guid = "0b7e2c3a-55aa-4f00-9d1e-1234567890ab";

// The members text is spliced in before the closing brace, so when it is not empty it must start
// with a comma.
std::string device_json(const std::string& members) {
  return R"({"Description":"Pixel","InstanceId":"USB\\VID_18D1&PID_4EE7\\1","IsForced":false)" +
         members + "}";
}

std::string state_of(const std::string& devices) { return R"({"Devices":[)" + devices + "]}"; }

// Builds a state of count identical devices, used to probe the limit that 128 passes and 129
// exceeds.
std::string many(std::size_t count) {
  std::string devices;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) devices += ",";
    devices += device_json("");
  }
  return state_of(devices);
}

TEST(UsbipdStateReader, Table) {
  struct Case {
    std::string output;
    std::string result;  // "ok" or the sentence
  };
  // A leading BOM and trailing CR/LF are accepted, but text after the JSON is not. Nulls, an
  // IncompatibleHub bus id and unknown members are accepted. Forced true with no GUID, a missing
  // Description, a numeric BusId, a string IsForced, a lower-case "devices" key and a top-level
  // array all give the format sentence. Control characters U+0001 and U+0085, and a 513-character
  // instance id, are rejected as invalid instances.
  const Case cases[] = {
      {"\xEF\xBB\xBF" + state_of(device_json(R"(,"BusId":"1-2","PersistedGuid":")" + guid + "\"")) +
           "\r\n\n",
       "ok"},
      {state_of(device_json("")) + "\nx", format},
      {state_of(device_json(R"(,"BusId":"IncompatibleHub")")), "ok"},
      {state_of(device_json(R"(,"BusId":null,"ClientIPAddress":null,"PersistedGuid":null,"StubInstanceId":null,"Other":[1])")),
       "ok"},
      {many(128), "ok"},
      {many(129), "Catálogo USB contém dispositivos demais."},
      {state_of(device_json(R"(,"PersistedGuid":"0b7e2c3a5-5aa-4f00-9d1e-1234567890ab")")),
       "GUID do catálogo USB inválido."},
      {state_of(device_json(R"(,"BusId":"01-2")")), "Identificador de porta USB inválido."},
      {state_of(device_json(R"(,"IsForced":true)")), format},
      {state_of(R"({"InstanceId":"USB\\VID_1","IsForced":false})"), format},
      {state_of(R"({"Description":"x","InstanceId":"USB\\VID_1\u0001","IsForced":false})"),
       "Instância do catálogo USB inválida."},
      {state_of(R"({"Description":"x","InstanceId":"USB\\VID_1\u0085","IsForced":false})"),
       "Instância do catálogo USB inválida."},
      {state_of(R"({"Description":"x","InstanceId":")" + std::string(513, 'A') +
                R"(","IsForced":false})"),
       "Instância do catálogo USB inválida."},
      {state_of(device_json(R"(,"BusId":12)")), format},
      {state_of(R"({"Description":"x","InstanceId":"y","IsForced":"false"})"), format},
      {R"({"devices":[]})", format},
      {"[]", format},
  };
  for (const Case& c : cases) {
    const auto read = parse_usbipd_state(c.output);
    // Prints at most the first 200 characters of the input so the many(129) case stays readable.
    EXPECT_EQ(read ? std::string("ok") : read.error().sentence(), c.result)
        << c.output.substr(0, 200);
  }
  // A complete device is mapped member by member into ServerDevice, in the order bus id, client
  // IP, description, instance id, forced, GUID and stub id.
  const auto read = parse_usbipd_state(
      state_of(device_json(R"(,"BusId":"3-14","ClientIPAddress":"10.78.4.6","PersistedGuid":")" +
                           guid + R"(","StubInstanceId":"USB\\STUB")")));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->front(), (ServerDevice{"3-14", "10.78.4.6", "Pixel", "USB\\VID_18D1&PID_4EE7\\1",
                                         false, guid, "USB\\STUB"}));
}

TEST(BusIdAndGuid, Forms) {
  // Bus ids are two dash-separated numbers without leading zeros; a zero part, a three-digit
  // second part, signs, spaces and extra parts are rejected.
  for (const std::string_view valid : {"1-1", "99-99", "3-14"}) {
    EXPECT_TRUE(validate_bus_id(valid)) << valid;
  }
  for (const std::string_view invalid :
       {"01-2", "0-1", "1-", "-1", "1-2-3", "1-123", "", "1", "a-1", "1 -2", "+1-2"}) {
    const auto result = validate_bus_id(invalid);
    ASSERT_FALSE(result) << invalid;
    EXPECT_EQ(result.error().sentence(), "Identificador de porta USB inválido.");
  }
  // GUID text is the 8-4-4-4-12 hex grouping in either letter case, with no braces and no shifted
  // dashes.
  EXPECT_TRUE(is_guid_text(guid));
  EXPECT_TRUE(is_guid_text("0B7E2C3A-55AA-4F00-9D1E-1234567890AB"));
  EXPECT_FALSE(is_guid_text(guid.substr(1)));
  EXPECT_FALSE(is_guid_text("0b7e2c3a5-5aa-4f00-9d1e-1234567890ab"));
  EXPECT_FALSE(is_guid_text("{b7e2c3a-55aa-4f00-9d1e-1234567890ab"));
  EXPECT_FALSE(is_guid_text("0b7e2c3g-55aa-4f00-9d1e-1234567890ab"));
}

// Every test here starts with the fake usbipd installed and attested.
class UsbipdStateRun : public WindowsFixture {
 protected:
  UsbipdStateRun() {
    windows_.install(FakeProgram::usbipd);
    windows_.attest(FakeProgram::usbipd);
  }
};

TEST_F(UsbipdStateRun, VersionThenState) {
  // Queued replies are consumed in order: the version answer first, then the state.
  windows_.queue_reply(FakeProgram::usbipd, {.standard_output = "5.3.0\n"});
  windows_.queue_reply(FakeProgram::usbipd, {.standard_output = state_of(device_json(""))});
  const auto read = read_usbipd_state();
  ASSERT_TRUE(read) << read.error().sentence();
  EXPECT_EQ(read->size(), 1U);
  const auto calls = windows_.calls(FakeProgram::usbipd);
  ASSERT_EQ(calls.size(), 2U);
  // The second call, which reads the state, passes only the argument "state".
  EXPECT_EQ(calls[1].arguments, std::vector<std::string>{"state"});
  EXPECT_EQ(records("usb.catalog").back()["outcome"], "ok");

  // More than 64 KiB of state ends with the runner's sentence.
  windows_.queue_reply(FakeProgram::usbipd, {.standard_output = "5.3.0\n"});
  // Seventy thousand spaces of padding push the output past the 64 KiB limit.
  windows_.queue_reply(FakeProgram::usbipd,
                       {.standard_output = state_of(device_json("")) + std::string(70'000, ' ')});
  EXPECT_EQ(sentence(read_usbipd_state()), "Resposta do componente USB excedeu 64 KiB.");
  // A wrong version never reads the state.
  windows_.set_reply(FakeProgram::usbipd, {.standard_output = "5.2.0\n"});
  EXPECT_EQ(sentence(read_usbipd_state()), "Versão USB incompatível. Esta bancada requer 5.3.0.");
  // Five calls in total: two for each of the first two reads, and only the version check for the
  // third.
  EXPECT_EQ(windows_.calls(FakeProgram::usbipd).size(), 5U);
}

}  // namespace
}  // namespace kivo::usb
