// The two protected account files: their plaintexts read directly, the input sealed for the
// current user and written as session.bin and remembered.bin, and the input written unsealed as
// both (the opening of a damaged or foreign file).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "account/account_files.h"
#include "platform/data_protection.h"
#include "platform/platform.h"
#include "support/fuzz_files.h"
#include "support/temp_platform.h"

using namespace kivo;

namespace {

void load_both() {
  (void)account::load_session_file();
  (void)account::load_remembered();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static test_support::TempPlatform platform;
  static const auto session = *account::auth_file_path();
  static const auto remembered = *account::remembered_file_path();
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  (void)account::parse_session_file_text(text);
  (void)account::parse_remembered_file_text(text);

  if (const auto sealed = platform::current().data_protection->protect(
          fuzz::bytes_of(text), fuzz::bytes_of(account::auth_file_entropy))) {
    fuzz::write_file(session, fuzz::bytes_of(sealed->view()));
    fuzz::write_file(remembered, fuzz::bytes_of(sealed->view()));
    load_both();
  }
  fuzz::write_file(session, fuzz::bytes_of(text));
  fuzz::write_file(remembered, fuzz::bytes_of(text));
  load_both();
  return 0;
}
