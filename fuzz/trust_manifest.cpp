// The trust manifest: the input becomes <Windows root>/trust/manifest (root-owned and writable by
// nobody else when the target runs as root, as CI does), and the whole signature check runs on an
// embedded-signed program and a catalogue-signed one whose contents are fixed.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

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

// The check refuses a manifest below any folder that another user could change, /tmp and /dev/shm
// included, and would stop before reading it: run as root, the target keeps its temporary
// folders in a folder under /run that only root may change (in memory, as /dev/shm).
extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  if (::geteuid() != 0) return 0;
  const std::filesystem::path base = "/run/kivo-fuzz";
  std::error_code failed;
  std::filesystem::create_directory(base, failed);
  std::filesystem::permissions(base, std::filesystem::perms(0755), failed);
  if (!failed) ::setenv("TMPDIR", base.c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Setup setup;
  fuzz::write_file(setup.verifier.manifest_path(), {data, size});
  (void)core::verify_authenticode(setup.embedded);
  (void)core::verify_authenticode(setup.catalogued);
  return 0;
}
