// The five fixed PowerShell scripts that change Windows for USB sharing, run elevated: the
// session firewall rule's creation and removal, the bind, the forced bind and the unbind of a
// device in usbipd-win. Values enter only as single-quoted literals; every error is terminating.
//
// Exit codes: 0 done; 2 refused by the script's own check (a rule of that name exists, a rule of
// that name lacks the ownership marker, the device is not exactly one unbound entry, no UsbDk
// filter); 1 usbipd-win's state could not be read; otherwise usbipd-win's own code.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "usb/usb_connection.h"

namespace kivo::usb {

// "KivoUSB-" + the first 24 ASCII letters and digits of the session id + "-" + 16 lower-case
// hexadecimal digits of 8 random bytes + "-3240".
std::string make_session_rule_name(std::string_view session_id);

// Creates the rule, inbound TCP 3240 to usbipd only, between the session's two tunnel addresses
// on the tunnel interface, its description the ownership marker followed by its name.
std::string rule_creation_script(const std::string& rule_name, const UsbConnection& connection,
                                 const std::filesystem::path& usbipd_path);

// Binds the device when usbipd-win lists exactly one unbound, unforced entry of that instance
// and bus id.
std::string bind_script(const std::filesystem::path& usbipd_path, std::string_view instance_id,
                        std::string_view bus_id);

// The forced bind (UsbDk filter required) of the device bound under that GUID; the instance id,
// the bus id and the GUID are checked first and the first failing check's sentence returned.
Result<std::string> forced_bind_script(const std::filesystem::path& usbipd_path,
                                       std::string_view instance_id, std::string_view bus_id,
                                       std::string_view guid);

// Releases the binding of that GUID.
std::string unbind_script(const std::filesystem::path& usbipd_path, std::string_view guid);

// Removes the rule of that name when it carries the ownership marker; leaves any other alone.
std::string rule_removal_script(const std::string& rule_name);

}  // namespace kivo::usb
