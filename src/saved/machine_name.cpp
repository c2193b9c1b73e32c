/*
 * Normalizes display names. The input is first sanitized, then decoded to code points, and each
 * run of white space collapses to one space between words. The length is counted in characters,
 * not bytes. computer_display_name applies this to COMPUTERNAME and falls back to a fixed name.
 */
#include "saved/machine_name.h"

#include <cstdlib>

#include "base/text.h"

namespace kivo::saved {
namespace {

constexpr std::string_view fallback_computer_name = "Computador Windows";

}  // namespace

Result<std::string> normalize_machine_name(std::string_view text) {
  // The byte limit is checked before any work, so 2049 bytes fail even if they would normalize to
  // a few characters.
  if (text.size() > max_machine_name_input_bytes) return error_from_static("Nome muito longo.");
  std::string sanitized;
  base::sanitize_display_name(text, sanitized);
  // sanitize_display_name always gives well-formed UTF-8.
  const std::u32string chars = base::decode_utf8(sanitized).value_or(std::u32string());

  std::string result;
  std::size_t count = 0;
  bool pending_space = false;
  for (char32_t c : chars) {
    if (base::is_unicode_white_space(c)) {
      // A space is only noted once something has been written, and is only emitted before the next
      // character. This is how leading and trailing white space disappear.
      pending_space = !result.empty();
      continue;
    }
    if (pending_space) {
      result.push_back(' ');
      ++count;
      pending_space = false;
    }
    base::append_utf8(result, c);
    ++count;
  }
  // The count is in code points, so 80 characters may take well over 80 bytes.
  if (count == 0 || count > max_machine_name_chars) {
    return error_from_static("Use um nome entre 1 e 80 caracteres.");
  }
  return result;
}

std::string computer_display_name() {
  const char* value = std::getenv("COMPUTERNAME");
  // Checked before normalizing, so a non-UTF-8 value goes straight to the fallback.
  if (value == nullptr || !base::is_valid_utf8(value)) return std::string(fallback_computer_name);
  auto name = normalize_machine_name(value);
  return name ? std::move(*name) : std::string(fallback_computer_name);
}

}  // namespace kivo::saved
