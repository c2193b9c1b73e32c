// Valid saved records for the tests, distinct by index.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "base/base64.h"
#include "saved/records.h"

namespace kivo::saved::test {

// 32 lowercase hexadecimal characters ending in the index.
inline std::string saved_id(unsigned index) {
  std::string id(32, 'a');
  static constexpr char digits[] = "0123456789abcdef";
  id[30] = digits[(index >> 4) & 0xF];
  id[31] = digits[index & 0xF];
  return id;
}

// A well-formed token of 32 bytes, all equal to fill (not zero).
inline std::string saved_token(std::uint8_t fill = 7) {
  std::array<std::uint8_t, 32> bytes{};
  bytes.fill(fill);
  return base::base64url_encode(bytes);
}

inline Credential credential(unsigned index, bool pending = false) {
  Credential c;
  c.id = saved_id(index);
  c.token = base::Secret::from(saved_token(static_cast<std::uint8_t>(index + 1)));
  c.name = "Computador " + std::to_string(index);
  c.technician_name = "Técnica Ana";
  c.created_at = 1'700'000'000 + index;
  c.revocation_pending = pending;
  return c;
}

inline Store store_of(unsigned count, bool pending = false) {
  Store store;
  for (unsigned i = 0; i < count; ++i) store.entries.push_back(credential(i, pending));
  return store;
}

}  // namespace kivo::saved::test
