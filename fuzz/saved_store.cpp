// The saved machines' store: its JSON text read directly, and the same text sealed for the
// client edition, written as its store file and loaded as at start-up. A store that loads and
// saves (its full form can pass the size limit that its text kept) must load again unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "saved/saved_platform.h"
#include "saved/store_file.h"
#include "saved/store_json.h"
#include "support/fuzz_files.h"

using namespace kivo;

namespace {

constexpr std::string_view edition = "client";

// The temporary platform, and the store file's place once a first save has made its folder.
struct Setup {
  saved::test::SavedPlatform platform;
  std::filesystem::path file;

  Setup() {
    if (!saved::save_saved_store(edition, saved::Store{})) __builtin_trap();
    file = *saved::saved_store_path(edition);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Setup setup;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)saved::parse_saved_store(text);

  const auto sealed = saved::protect_saved_data(fuzz::bytes_of(text), edition,
                                                saved::ProtectDirection::protect);
  if (!sealed) return 0;  // more than the protection takes
  fuzz::write_file(setup.file, fuzz::bytes_of(sealed->view()));
  const auto loaded = saved::load_saved_store(edition);
  if (!loaded) return 0;
  if (!saved::save_saved_store(edition, *loaded)) return 0;
  const auto again = saved::load_saved_store(edition);
  if (!again || saved::saved_store_json(*again).view() != saved::saved_store_json(*loaded).view()) {
    __builtin_trap();
  }
  return 0;
}
