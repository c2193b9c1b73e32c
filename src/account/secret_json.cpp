/*
 * Writes JSON strings and flat objects of string members by appending each piece straight into a
 * Secret, escaping the value byte by byte.
 */
#include "account/secret_json.h"

#include <array>

namespace kivo::account {

void append_json_string(base::Secret& out, std::string_view value) {
  constexpr std::string_view digits = "0123456789abcdef";
  out.append("\"");
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"') {
      out.append("\\\"");
    } else if (c == '\\') {
      out.append("\\\\");
    } else if (byte < 0x20) {
      const std::array<char, 6> escaped{'\\', 'u', '0', '0', digits[byte >> 4], digits[byte & 0xF]};
      out.append(std::string_view(escaped.data(), escaped.size()));
    } else {
      out.append(std::string_view(&c, 1));
    }
  }
  out.append("\"");
}

base::Secret json_object_text(std::span<const JsonTextField> fields) {
  base::Secret out = base::Secret::from("{");
  bool first = true;
  for (const JsonTextField& field : fields) {
    if (!first) out.append(",");
    first = false;
    append_json_string(out, field.key);
    out.append(":");
    append_json_string(out, field.value);
  }
  out.append("}");
  return out;
}

}  // namespace kivo::account
