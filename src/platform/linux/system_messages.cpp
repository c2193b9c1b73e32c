// Linux has no Windows message table; the Windows programs the product runs print the English
// system texts, so those are kept here for the error numbers the program recognises.
#include "platform/system_messages.h"

#include <array>
#include <string_view>
#include <utility>

namespace kivo::platform {
namespace {

constexpr std::array<std::pair<std::uint32_t, std::string_view>, 13> messages{{
    {2, "The system cannot find the file specified."},
    {5, "Access is denied."},
    {31, "A device attached to the system is not functioning."},
    {50, "The request is not supported."},
    {87, "The parameter is incorrect."},
    {121, "The semaphore timeout period has expired."},
    {995,
     "The I/O operation has been aborted because of either a thread exit or an application "
     "request."},
    {1167, "The device is not connected."},
    {1225, "The remote computer refused the network connection."},
    {1231,
     "The network location cannot be reached. For information about network troubleshooting, "
     "see Windows Help."},
    {10060,
     "A connection attempt failed because the connected party did not properly respond after a "
     "period of time, or established connection failed because connected host has failed to "
     "respond."},
    {10061, "No connection could be made because the target machine actively refused it."},
    {10065, "A socket operation was attempted to an unreachable host."},
}};

}  // namespace

std::optional<std::string> windows_error_message(std::uint32_t code) {
  for (const auto& [number, text] : messages) {
    if (number == code) return std::string(text);
  }
  return std::nullopt;
}

}  // namespace kivo::platform
