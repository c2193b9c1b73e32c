// A short, privacy-preserving summary of this computer's USB/IP server side for the diagnostics
// report: whether the UsbDk filter and the usbipd service are there, the reasons of recent server
// errors, and the problem codes of the virtual host controller. No message, identity, path or
// name ever leaves the script.
#pragma once

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace kivo::usb {

// The summary as the script printed it (one JSON value, handed on unchecked), or the sentence.
// Runs Windows PowerShell for up to 12 s under the stage "usb.diagnostic_summary". Blocking.
Result<nlohmann::json> read_usb_diagnostic_summary();

// The read-only script (no inserted values) behind the summary.
std::string usb_diagnostic_summary_script();

}  // namespace kivo::usb
