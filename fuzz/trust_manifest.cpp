// The trust manifest: the input becomes <Windows root>/trust/manifest (root-owned and writable by
// nobody else when the target runs as root, as CI does), and the whole signature check runs on an
// embedded-signed program and a catalogue-signed one whose contents are fixed.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/authenticode.h"
#include "platform/linux/trust_manifest_linux.h"
#include "support/fuzz_files.h"
#include "support/fuzz_platform.h"

using namespace kivo;

namespace {

// The seeds list these files by the SHA-256 of these contents.
struct Setup : fuzz::RootPlatform {
  platform::ManifestTrustVerifier verifier{root};
  std::filesystem::path embedded = root / "Program Files/WireGuard/wg.exe";
  std::filesystem::path catalogued = root / "Windows/System32/icacls.exe";

  Setup() {
    fuzz::write_file(embedded, fuzz::bytes_of("wg\n"));
    fuzz::write_file(catalogued, fuzz::bytes_of("icacls\n"));
    install(&platform::Platform::trust, static_cast<platform::TrustVerifier*>(&verifier));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Setup setup;
  fuzz::write_file(setup.verifier.manifest_path(), {data, size});
  (void)core::verify_authenticode(setup.embedded);
  (void)core::verify_authenticode(setup.catalogued);
  return 0;
}
