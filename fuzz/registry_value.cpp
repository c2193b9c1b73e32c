// Registry values on Linux: the input becomes a value's file under the Windows root and the
// machine id, read as a string and as a multi-string value with room to spare and with too
// little room, and the hardware identifier is derived from the machine GUID it gives.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "account/hardware_id.h"
#include "platform/linux/registry_linux.h"
#include "support/fuzz_files.h"
#include "support/fuzz_platform.h"

using namespace kivo;

namespace {

constexpr std::string_view key = "SOFTWARE\\KivoUSB\\Fuzz";

struct Setup : fuzz::RootPlatform {
  std::filesystem::path machine_id = temp.root() / "machine-id";
  std::filesystem::path value = root / "registry/HKLM/SOFTWARE/KivoUSB/Fuzz/Value";
  platform::LinuxRegistry registry{root, machine_id};

  Setup() { install(&platform::Platform::registry, static_cast<platform::Registry*>(&registry)); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Setup setup;
  fuzz::write_file(setup.value, {data, size});
  fuzz::write_file(setup.machine_id, {data, size});
  for (const auto type : {platform::RegistryValueType::string, platform::RegistryValueType::multi_string}) {
    (void)setup.registry.read_machine_value(key, "Value", type, 8192);
    (void)setup.registry.read_machine_value(key, "Value", type, size);
  }
  (void)account::hardware_id();
  return 0;
}
