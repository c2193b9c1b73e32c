/*
 * Tests map_engine_error, which turns a component's standard-error output into a reason code, a
 * Portuguese user text and, for Windows system errors, the error number. Client messages match
 * after differences of spacing, letter case and trailing periods, but not of words. Windows
 * messages are recognised by the system text that windows_error_message gives, with or without an
 * "(os error N)" suffix, and the suffix must name that same number. Any other output, including a
 * misplaced "error:" prefix or invalid UTF-8, gets engine_rejected with the default text.
 */
#include "core/engine_error.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "platform/system_messages.h"

namespace kivo::core {
namespace {

// The user text expected for every output that is not recognised.
constexpr std::string_view default_text =
    "O componente não informou uma causa reconhecida. Copie o diagnóstico para verificar esta "
    "etapa; a importação não foi confirmada.";

struct MessageCase {
  std::string_view standard_error;
  std::string_view reason;
};

TEST(MapEngineError, ClientMessagesInTheirNormalForm) {
  // The array size must equal the number of rows; a short list would leave empty rows whose
  // expected reason "" can never match.
  const std::array<MessageCase, 14> cases{{
      {"error: VHCI device not found, driver not loaded?\n", "vhci_unavailable"},
      {"error: Multiple instances of VHCI device interface found.", "vhci_multiple_interfaces"},
      {"error: No free port on USB/IP hub.", "vhci_ports_full"},
      {"error: Device busy (already exported).", "device_busy"},
      // Spacing, letter case and the final period do not matter.
      {"error: device  busy\t(ALREADY exported)", "device_busy"},
      {"  \r\nerror: Device not available...\r\n", "device_unavailable"},
      {"error: Device not found by bus id.", "device_not_found"},
      {"error: Device in error state.", "server_device_error"},
      {"error: Incompatible USB/IP protocol version.", "protocol_version"},
      {"error: USB/IP protocol violation.", "protocol_error"},
      {"error: ABI mismatch, unexpected size of the input structure.", "driver_abi"},
      {"error: Unexpected response from the driver (length, content, etc.).", "driver_response"},
      {"error: Driver command completed unsuccessfully.", "driver_rejected"},
      // Words must still be the same words.
      {"error: Devicebusy (already exported).", "engine_rejected"},
  }};
  for (const auto& c : cases) {
    const EngineError error = map_engine_error(c.standard_error);
    EXPECT_EQ(error.reason.view(), c.reason) << c.standard_error;
    // Client messages never carry a Windows number.
    EXPECT_EQ(error.windows_error, std::nullopt) << c.standard_error;
  }
  EXPECT_EQ(map_engine_error("error: Device busy (already exported).").user_text,
            "O dispositivo já está em uso por outra importação. Libere o atendimento que o está "
            "usando e atualize a lista.");
}

struct WindowsCase {
  std::uint32_t number;
  std::string_view reason;
};

TEST(MapEngineError, WindowsMessagesWithAndWithoutTheOsErrorSuffix) {
  // Several pairs map to one reason; for example, 10060 and 121 are both connect_timeout.
  const std::array<WindowsCase, 13> cases{{
      {10060, "connect_timeout"},
      {121, "connect_timeout"},
      {10061, "connect_refused"},
      {1225, "connect_refused"},
      {10065, "network_unreachable"},
      {1231, "network_unreachable"},
      {5, "access_denied"},
      {2, "driver_unavailable"},
      {1167, "device_disconnected"},
      {995, "operation_canceled"},
      {31, "driver_failure"},
      {50, "driver_not_supported"},
      {87, "driver_invalid_request"},
  }};
  for (const auto& c : cases) {
    // The message comes from the platform, so the test depends on every number here having a
    // system text; the ASSERT stops the run if one is missing.
    const std::optional<std::string> text = platform::windows_error_message(c.number);
    ASSERT_TRUE(text) << c.number;
    const std::string number = std::to_string(c.number);
    // Each number is tried with the suffix and a newline, for example "error: Access is denied.
    // (os error 5)\n", and as the bare text.
    for (const std::string& output :
         {"error: " + *text + " (os error " + number + ")\n", "error: " + *text}) {
      const EngineError error = map_engine_error(output);
      EXPECT_EQ(error.reason.view(), c.reason) << output;
      EXPECT_EQ(error.windows_error, c.number) << output;
    }
  }
  // Doubled spacing, lower case and the missing period still give access_denied with number 5.
  const EngineError denied = map_engine_error("error: access is  denied (os error 5)");
  EXPECT_EQ(denied.reason.view(), "access_denied");
  EXPECT_EQ(denied.user_text,
            "O Windows negou acesso ao componente USB. Confira a permissão administrativa e a "
            "política do software de segurança.");
  // The suffix must name the same error.
  EXPECT_EQ(map_engine_error("error: Access is denied. (os error 6)").reason.view(),
            "engine_rejected");
}

TEST(MapEngineError, AnythingElseGivesTheDefault) {
  for (const std::string_view output : {
           // The remaining cases are empty output, a usage line, "ERROR" in capitals, no space
           // after the colon, a prefix before "error:", a stray 0xff byte, a broken UTF-8 pair and
           // an unknown message.
           std::string_view(""),
           std::string_view("usage: usbip [--debug] [--tcp-port PORT] <command> [<args>]"),
           std::string_view("ERROR: Device not available."),
           std::string_view("error:Device not available."),
           std::string_view("warning: error: Device not available."),
           std::string_view("error: Device not available.\xff"),
           std::string_view("error: \xc3\x28 Access is denied."),
           std::string_view("error: something new happened"),
       }) {
    const EngineError error = map_engine_error(output);
    EXPECT_EQ(error.reason.view(), "engine_rejected") << output;
    EXPECT_EQ(error.user_text, default_text) << output;
    EXPECT_EQ(error.windows_error, std::nullopt) << output;
  }
}

TEST(WindowsErrorMessages, AreTheSystemTexts) {
  EXPECT_EQ(platform::windows_error_message(10060),
            "A connection attempt failed because the connected party did not properly respond "
            "after a period of time, or established connection failed because connected host has "
            "failed to respond.");
  EXPECT_EQ(platform::windows_error_message(5), "Access is denied.");
  EXPECT_EQ(platform::windows_error_message(2), "The system cannot find the file specified.");
  EXPECT_EQ(platform::windows_error_message(87), "The parameter is incorrect.");
  // A number with no system text gives nullopt.
  EXPECT_EQ(platform::windows_error_message(0xFFFF), std::nullopt);
}

}  // namespace
}  // namespace kivo::core
