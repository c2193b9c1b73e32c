/*
 * Splits the output into lines at line feeds and each line into white-space-separated fields after
 * a lossy UTF-8 decode. It accepts the first line whose two fields are the server key and a
 * decimal time inside the freshness window before now_unix. A line that fails any test is skipped,
 * so one unreadable or foreign line does not hide a later match.
 */
#include "vpn/handshake.h"

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"

namespace kivo::vpn {
namespace {

// The line's fields, each written back as UTF-8.
std::vector<std::string> fields_of(std::string_view line) {
  std::vector<std::string> fields;
  // Invalid bytes are replaced before decoding. Should the decode still fail, the list stays empty
  // and the line never matches.
  const std::optional<std::u32string> characters = base::decode_utf8(base::utf8_lossy(line));
  if (!characters) return fields;
  std::string field;
  for (const char32_t c : *characters) {
    if (base::is_unicode_white_space(c)) {
      if (!field.empty()) fields.push_back(std::move(field));
      field.clear();
    } else {
      base::append_utf8(field, c);
    }
  }
  if (!field.empty()) fields.push_back(std::move(field));
  return fields;
}

std::optional<std::uint64_t> parse_seconds(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // The overflow check comes before the multiply: value*10+digit fits only while value <=
    // (max-digit)/10. For example, 18446744073709551616 is refused at its last digit, since
    // 1844674407370955161 exceeds (max-6)/10.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

bool is_recent(std::uint64_t t, std::int64_t now_unix) {
  // A clock at or before the epoch makes every time stale, and this also keeps the cast to
  // unsigned from wrapping.
  if (now_unix < 1) return false;
  const auto now = static_cast<std::uint64_t>(now_unix);
  // Because t <= now, the subtraction cannot underflow. With now 1000, t 821 passes (179 < 180)
  // and t 820 fails.
  return t >= 1 && t <= now &&
         now - t < static_cast<std::uint64_t>(handshake_freshness.count());
}

}  // namespace

bool has_recent_handshake(std::string_view output, std::string_view server_public_key,
                          std::int64_t now_unix) {
  while (!output.empty()) {
    const std::size_t end = output.find('\n');
    const std::string_view line = output.substr(0, end);
    // Without a final line feed the last line is still read, and a trailing line feed adds no
    // empty line.
    output = end == std::string_view::npos ? std::string_view{} : output.substr(end + 1);
    const std::vector<std::string> fields = fields_of(line);
    if (fields.size() != 2 || fields[0] != server_public_key) continue;
    const auto t = parse_seconds(fields[1]);
    if (t && is_recent(*t, now_unix)) return true;
  }
  return false;
}

}  // namespace kivo::vpn
