/*
 * Turns platform clipboard faults into the shared sentences, opens the platform clipboard through
 * a bounded retry loop that returns a ClipboardHold closing it on destruction, and size-checks
 * blocks read from or made for the clipboard. Callers open first, then work through the hold while
 * it lives.
 */
#include "transfer/clipboard_access.h"

#include <chrono>

#include "base/clock.h"
#include "platform/platform.h"

namespace kivo::transfer {
namespace {

constexpr int kOpenTries = 6;
constexpr auto kOpenPause = std::chrono::milliseconds(10);

}  // namespace

Error clipboard_fault_text(platform::ClipboardFault fault) {
  switch (fault) {
    case platform::ClipboardFault::busy:
      return Error(std::string(kClipboardBusyText));
    case platform::ClipboardFault::invalid:
      return Error(std::string(kClipboardInvalidText));
    case platform::ClipboardFault::access:
      // access leaves the switch to share the final return, which also answers any value outside
      // the three named faults.
      break;
  }
  return Error(std::string(kClipboardAccessText));
}

Result<ClipboardHold> open_clipboard_retry() {
  platform::Clipboard* clipboard = platform::current().clipboard;
  if (clipboard == nullptr) return error_from_static(kClipboardAccessText);
  base::Clock* installed = platform::current().clock;
  base::Clock& clock = installed != nullptr ? *installed : base::system_clock();
  for (int attempt = 1; attempt <= kOpenTries; ++attempt) {
    if (clipboard->open()) return ClipboardHold(*clipboard);
    // No pause follows the last try, so a clipboard that stays busy fails after five pauses of 10
    // ms, not six.
    if (attempt < kOpenTries) clock.sleep_for(kOpenPause);
  }
  return error_from_static(kClipboardBusyText);
}

Result<std::span<const std::uint8_t>> lock_global_block(std::span<const std::uint8_t> block,
                                                        std::size_t limit) {
  if (block.empty()) return error_from_static(kClipboardInvalidText);
  if (block.size() > limit) return error_from_static(kClipboardLimitText);
  return block;
}

Result<platform::ClipboardBlock> global_block_from_bytes(platform::ClipboardBlock bytes) {
  if (bytes.empty() || bytes.size() > kMaxClipboardBlock) {
    return error_from_static(kClipboardLimitText);
  }
  return bytes;
}

}  // namespace kivo::transfer
