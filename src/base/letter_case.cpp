/*
 * Lower-cases full Unicode text through an ICU case map opened with the root locale, and gives the
 * input back unchanged whenever ICU fails. The ASCII-only helpers work byte by byte, moving only
 * the 26 letters and leaving every other byte, UTF-8 included, as it was.
 */
#include "base/letter_case.h"

#include <unicode/ucasemap.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <memory>

namespace kivo::base {
namespace {

// The upper- and lower-case ASCII letters are 32 apart; bytes of 0x80 and above are never in
// either range.
char ascii_lower_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
char ascii_upper_char(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

}  // namespace

std::string lower_case(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status),
                                                           &ucasemap_close);
  // If the map cannot be opened, the text is returned as given rather than failing.
  if (U_FAILURE(status) || !map) return std::string(text);
  // Lower-casing grows a text at most threefold; one retry covers any other answer.
  std::string out(text.size() * 3 + 4, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    const int32_t length =
        ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                             static_cast<int32_t>(text.size()), &status);
    // On overflow ICU reports the length it needs, so the buffer is resized to exactly that and
    // the second attempt converts again.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(length), '\0');
      continue;
    }
    if (U_FAILURE(status)) return std::string(text);
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  // Reached only when the second attempt also overflows.
  return std::string(text);
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // Equal sizes are checked first, since the byte-by-byte comparison needs both texts to have the
  // same length.
  return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) {
           return ascii_lower_char(x) == ascii_lower_char(y);
         });
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), ascii_upper_char);
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), ascii_lower_char);
  return out;
}

}  // namespace kivo::base
