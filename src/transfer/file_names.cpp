/*
 * Decides whether a transfer's file list may be created on either system. A name is refused for
 * its byte length, white space at either end, a final dot, a control or forbidden character, or a
 * reserved device stem. A list is refused for its count, any such name, a name that repeats an
 * earlier one ignoring case, or a running total past the limit.
 */
#include "transfer/file_names.h"

#include <array>
#include <unordered_set>

#include "base/letter_case.h"
#include "base/text.h"

namespace kivo::transfer {
namespace {

constexpr std::string_view forbidden_characters = "<>:\"/\\|?*";

constexpr std::array<std::string_view, 7> reserved_names = {
    "CON", "PRN", "AUX", "NUL", "CLOCK$", "CONIN$", "CONOUT$"};

// COM or LPT with one digit 1..9, or with a superscript one, two or three.
bool is_numbered_port(std::string_view stem) {
  if (!stem.starts_with("COM") && !stem.starts_with("LPT")) return false;
  const std::string_view rest = stem.substr(3);
  // "COM10" has a two-byte rest that is no superscript, so it is not reserved.
  if (rest.size() == 1) return rest[0] >= '1' && rest[0] <= '9';
  // The superscripts are two-byte UTF-8 texts, compared as bytes.
  return rest == "\u00B9" || rest == "\u00B2" || rest == "\u00B3";
}

bool is_reserved_device_name(std::string_view name) {
  // The stem ends at the first dot and is upper-cased, so "nul.tar.gz" and "com1.txt" are both
  // reserved.
  const std::string stem = base::ascii_upper(name.substr(0, name.find('.')));
  for (const auto reserved : reserved_names) {
    if (stem == reserved) return true;
  }
  return is_numbered_port(stem);
}

bool is_refused_character(char32_t c) {
  // Refuses the C0 controls, DEL and the C1 controls.
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  return c < 0x80 && forbidden_characters.find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

bool is_acceptable_file_name(std::string_view name) {
  // The byte length is checked before decoding, so an over-long name is never decoded.
  if (name.empty() || name.size() > max_file_name_bytes) return false;
  const auto points = base::decode_utf8(name);
  if (!points || points->empty()) return false;
  if (base::is_unicode_white_space(points->front()) ||
      base::is_unicode_white_space(points->back())) {
    return false;
  }
  if (points->back() == U'.') return false;
  for (const char32_t c : *points) {
    if (is_refused_character(c)) return false;
  }
  return !is_reserved_device_name(name);
}

Result<std::uint64_t> check_file_metas(std::span<const FileMeta> items) {
  if (items.empty() || items.size() > max_files_per_transfer) {
    return base::error_from_static(file_count_sentence);
  }
  std::unordered_set<std::string> lowered;
  std::uint64_t total = 0;
  for (const FileMeta& item : items) {
    if (!is_acceptable_file_name(item.name)) return base::error_from_static(file_names_sentence);
    // A second name whose lower case equals an earlier one's fails the insert.
    if (!lowered.insert(base::lower_case(item.name)).second) {
      return base::error_from_static(file_names_sentence);
    }
    // Compared against the room left rather than by adding, so the sum never overflows; a total of
    // exactly 8 GiB passes.
    if (item.bytes > max_transfer_bytes - total) {
      return base::error_from_static(transfer_size_sentence);
    }
    total += item.bytes;
  }
  return total;
}

}  // namespace kivo::transfer
