#include "platform/registry.h"

#include "base/text.h"

namespace kivo::platform {
namespace {

void append_unit(std::vector<std::uint8_t>& out, char16_t unit) {
  out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
  out.push_back(static_cast<std::uint8_t>(unit >> 8));
}

}  // namespace

std::optional<std::vector<std::uint8_t>> registry_value_bytes(
    const std::vector<std::string>& texts, RegistryValueType type) {
  if (type == RegistryValueType::string && texts.size() != 1) return std::nullopt;
  std::vector<std::uint8_t> out;
  for (const std::string& text : texts) {
    const auto code_points = base::decode_utf8(text);
    if (!code_points) return std::nullopt;
    for (const char32_t cp : *code_points) {
      if (cp >= 0x10000) {
        const char32_t v = cp - 0x10000;
        append_unit(out, static_cast<char16_t>(0xD800 + (v >> 10)));
        append_unit(out, static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
      } else {
        append_unit(out, static_cast<char16_t>(cp));
      }
    }
    append_unit(out, 0);
  }
  if (type == RegistryValueType::multi_string) append_unit(out, 0);
  return out;
}

}  // namespace kivo::platform
