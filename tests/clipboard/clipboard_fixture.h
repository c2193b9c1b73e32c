// Helpers of the clipboard tests: blocks written out by hand, and the fake clipboard installed
// with a manual clock.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/manual_clock.h"
#include "platform/clipboard.h"
#include "platform/platform.h"
#include "support/fake_clipboard.h"

namespace kivo::transfer::testing {

// The UTF-16LE bytes of the units.
inline std::vector<std::uint8_t> utf16le(std::u16string_view units) {
  std::vector<std::uint8_t> bytes;
  for (const char16_t unit : units) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return bytes;
}

inline void put_u32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  if (bytes.size() < at + 4) bytes.resize(at + 4, 0);
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// A DROPFILES block: the header with the list's offset and the wide flag, then the list's bytes.
inline std::vector<std::uint8_t> drop_block(std::uint32_t offset, std::uint32_t wide,
                                            const std::vector<std::uint8_t>& list) {
  std::vector<std::uint8_t> block(20, 0);
  put_u32(block, 0, offset);
  put_u32(block, 16, wide);
  block.resize(offset, 0);
  block.insert(block.end(), list.begin(), list.end());
  return block;
}

// A wide list: each name, a NUL unit after it, and the ending NUL unit.
inline std::vector<std::uint8_t> wide_list(std::initializer_list<std::u16string_view> names) {
  std::u16string units;
  for (const auto name : names) {
    units += name;
    units.push_back(u'\0');
  }
  units.push_back(u'\0');
  return utf16le(units);
}

// The fake clipboard with a manual clock on the platform.
class FakeClipboardTest {
 protected:
  FakeClipboardTest() : previous_(platform::current()) {
    platform::Platform installed = platform::current();
    installed.clock = &clock;
    platform::install(installed);
    fake_.emplace();
  }
  ~FakeClipboardTest() {
    fake_.reset();
    platform::install(previous_);
  }

  test_support::FakeClipboard& clipboard() { return fake_->clipboard; }

  base::ManualClock clock;

 private:
  platform::Platform previous_;
  std::optional<test_support::FakeClipboardPlatform> fake_;
};

}  // namespace kivo::transfer::testing
