// Registry reads on Linux.
//
// The machine GUID (value "MachineGuid" of SOFTWARE\Microsoft\Cryptography) is the machine id of
// /etc/machine-id (32 hexadecimal digits) written in the system's GUID form, lowercase
// 8-4-4-4-12 with hyphens; a machine id of another shape reads as invalid data (13).
//
// Every other value is a file mirroring the key path under <Windows root>/registry/HKLM: value
// NAME of key A\B\C is the file registry/HKLM/A/B/C/NAME. Names match exactly as written (the
// file system's case). The file holds the value as UTF-8 text; one final line feed is not part
// of it. A multi-string value holds one entry per line. Like a key of HKEY_LOCAL_MACHINE, the
// file must be a regular file (not a link) owned by root that neither its group nor others may
// write; otherwise the read is denied (5). A file or folder that is missing, or a name that
// cannot be a file name, reads as not found (2); text that is not UTF-8 as invalid data (13); a
// value larger than the caller allows as more data (234). The files carry no type: a value reads
// as either type.
#pragma once

#include <filesystem>

#include "platform/registry.h"

namespace kivo::platform {

class LinuxRegistry final : public Registry {
 public:
  // machine_id_file: /etc/machine-id, or a file of a test.
  explicit LinuxRegistry(std::filesystem::path windows_root,
                         std::filesystem::path machine_id_file = "/etc/machine-id");

  std::expected<std::vector<std::uint8_t>, std::uint32_t> read_machine_value(
      std::string_view key_path, std::string_view value_name, RegistryValueType type,
      std::size_t max_bytes) const override;

 private:
  std::filesystem::path windows_root_;
  std::filesystem::path machine_id_file_;
};

}  // namespace kivo::platform
