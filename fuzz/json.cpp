// Strict JSON reading: both document kinds, the default limits and a tight one, then the typed
// accessors over whatever was read.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json.h"

namespace {

template <class Json>
void walk(const Json& value, int depth) {
  (void)kivo::base::json_integer(value, -1000, 1000);
  (void)kivo::base::json_string(value);
  (void)kivo::base::json_bool(value);
  (void)kivo::base::find_member(value, "a");
  (void)kivo::base::members_within(value, {"a", "b"});
  if (depth > 3 || !value.is_structured()) {
    return;
  }
  for (const auto& item : value) {
    walk(item, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto plain = kivo::base::parse_json_strict(text)) {
    walk(*plain, 0);
    // What was read must read back the same from its own text.
    if (kivo::base::parse_json_strict(plain->dump()) != plain) {
      __builtin_trap();
    }
  }
  if (const auto ordered = kivo::base::parse_ordered_json_strict(
          text, {.max_depth = 2, .allow_trailing_whitespace = false})) {
    walk(*ordered, 0);
  }
  return 0;
}
