// The USB diagnostic summary: whatever one JSON value the script prints is handed on.
#include "usb/diagnostic_summary.h"

#include "windows_fixture.h"

namespace kivo::usb {
namespace {

using DiagnosticSummaryTest = WindowsFixture;

// Each reply is a different kind of single JSON value: an object with trailing CRLF, an array
// after a space, a bare true, an object with unknown keys. Each is returned as parsed.
TEST_F(DiagnosticSummaryTest, TakesAnyOneJsonValue) {
  const std::string summary =
      R"({"usbdkFilterPresent":false,"usbipdServiceRunning":false,"eventsAvailable":true,)"
      R"("recentServerErrors":[],"vhciPnpAvailable":true,"vhciProblemCodes":[]})";
  for (const std::string& reply : {summary + "\r\n", std::string(" [1,2]"), std::string("true"),
                                  std::string("{\"other\":1}")}) {
    powershell_prints(reply);
    const auto read = read_usb_diagnostic_summary();
    ASSERT_TRUE(read) << read.error().sentence();
    EXPECT_EQ(*read, nlohmann::json::parse(reply));
  }
  // One script per read. Each sent script only ends with the summary script, so something is
  // placed in front of it. Each read writes one record.
  ASSERT_EQ(scripts().size(), 4U);
  EXPECT_TRUE(scripts()[0].ends_with(usb_diagnostic_summary_script()));
  EXPECT_EQ(records("usb.diagnostic_summary").size(), 4U);

  // Empty output, two values, a duplicated key and a cut-off literal all fail the same way.
  for (const char* reply : {"", "{} {}", "{\"a\":1,\"a\":2}", "tru"}) {
    powershell_prints(reply);
    EXPECT_EQ(sentence(read_usb_diagnostic_summary()),
              "O Windows não confirmou o resumo USB seguro.")
        << reply;
  }
  // A non-zero exit with no output gets the runner's refusal sentence instead.
  powershell_prints("", 1);
  EXPECT_EQ(sentence(read_usb_diagnostic_summary()),
            "O componente USB recusou a operação. Confira a instalação, o dispositivo e a "
            "compatibilidade.");
}

TEST(DiagnosticSummaryScript, CarriesNoIdentities) {
  const std::string script = usb_diagnostic_summary_script();
  for (const std::string_view part :
       {"{36fc9e60-c465-11cf-8056-444553540000}", "ProviderName = @('usbipd', 'usbipd-win'); Id = 3",
        "-MaxEvents 5", "StartsWith('NoMatchingEventsFound')", "Service='usbip2_ude'",
        "Select-Object -First 16", "ConvertTo-Json -Depth 4 -Compress",
        "'System\\.IO\\.FileNotFoundException'", "'ClaimDevice'",
        "'UnauthorizedAccessException|0x80070005'"}) {
    EXPECT_NE(script.find(part), std::string::npos) << part;
  }
  // Only codes, flags and times leave the script.
  EXPECT_EQ(script.find("eventMessage"), std::string::npos);
  // ConvertTo-Json occurs only once, so the script serialises a single value.
  EXPECT_EQ(script.find("ConvertTo-Json", script.find("ConvertTo-Json") + 1), std::string::npos);
}

}  // namespace
}  // namespace kivo::usb
