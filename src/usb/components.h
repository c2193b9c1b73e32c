// The two outside USB/IP programs: the server usbipd-win (usbipd.exe, client edition) and the
// USBip client (usbip.exe, technician edition). Before every single run the file must be the one
// the product's installer attested (path, digest and package digest) and pass the signature
// check; each run has a time limit and a journal record. Nothing is cached between calls.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/authenticode.h"

namespace kivo::usb {

enum class UsbComponent {
  server,  // usbipd-win 5.3.0
  client,  // USBip 0.9.8.1
};

// "5.3.0" or "0.9.8.1".
std::string_view required_version(UsbComponent component);

// The component's fixed place under Program Files, when it names an existing regular file.
std::optional<std::filesystem::path> component_path(UsbComponent component);

// Success when the file lies inside Program Files, is one of the two installed components,
// passes the signature check, and its path and SHA-256 match the installer's attestation, whose
// package digest is the one this build knows; otherwise the sentence of the first failing step.
// Blocking.
Result<void> verify_trusted_component(const std::filesystem::path& path);
// The same checks, keeping the checked file open: a run from the result runs the checked bytes.
Result<core::CheckedProgram> check_trusted_component(const std::filesystem::path& path);

// The text of one attestation value of HKLM\<key_path>, or the sentence.
Result<std::string> read_component_attestation(std::string_view key_path,
                                               std::string_view value_name);

// True when the file digest and the attested digest are both 64 hexadecimal digits and equal,
// and the attested package digest equals the built-in one (ASCII case ignored).
bool digests_match(std::string_view file_digest, std::string_view attested,
                   std::string_view attested_package, std::string_view built_in_package);

// The component's path once it answers "--version" with its required version; otherwise the
// sentence (a missing file gives the component's install request and no journal record).
Result<std::filesystem::path> check_component_version(UsbComponent component);

// Runs the verified component with the arguments (at least one) for up to 12 s under the stage
// and subject its first argument chooses; the output on exit code 0, else the runner's sentence.
// A file that fails the trust check is never started and leaves no record.
Result<std::string> run_engine_operation(const std::filesystem::path& path,
                                         std::span<const std::string> arguments);

// Whether the UsbDk filter driver sits on the Windows USB device class; or the sentence when the
// class's filters cannot be read.
Result<bool> usbdk_filter_present();

}  // namespace kivo::usb
