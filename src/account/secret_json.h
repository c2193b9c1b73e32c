// JSON objects of text members written straight into a Secret, so that a password or token in
// them never passes through storage that is freed without being wiped.
#pragma once

#include <span>
#include <string_view>

#include "base/secret.h"

namespace kivo::account {

struct JsonTextField {
  std::string_view key;
  std::string_view value;  // well-formed UTF-8
};

// Appends value as a JSON string (quotes, backslashes and control characters escaped).
void append_json_string(base::Secret& out, std::string_view value);

// The compact JSON object of fields, members in the given order.
base::Secret json_object_text(std::span<const JsonTextField> fields);

}  // namespace kivo::account
