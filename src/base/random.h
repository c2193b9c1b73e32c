// Randomness from the operating system's generator (through OpenSSL RAND_bytes). A failure of
// the generator aborts the program: nothing sound can continue without it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kivo::base {

void random_fill(std::span<std::uint8_t> out);
std::vector<std::uint8_t> random_bytes(std::size_t n);
// byte_count random bytes as lowercase hexadecimal (2 * byte_count digits).
std::string random_hex(std::size_t byte_count);

}  // namespace kivo::base
