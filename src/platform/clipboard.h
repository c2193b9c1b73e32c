// The desktop clipboard, shaped like the system's own: opened by one thread at a time, holding
// raw blocks under numbered formats (text as NUL-ended UTF-16LE, file lists as a DROPFILES
// block, named formats registered at run time), with a sequence number that moves whenever the
// clipboard changes hands; and the shell's own reading of a DROPFILES block. The layouts of the
// blocks are those of clipboard_blocks.h. The Linux implementation converts at its edge to the
// X CLIPBOARD selection (platform/linux/gtk_clipboard.h); tests use FakeClipboard.
//
// Threads: every operation may be called from any thread. A thread must hold the clipboard open
// (open()) to test, read, empty or fill it; those calls fail for a thread that does not.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::platform {

using ClipboardFormat = std::uint32_t;
using ClipboardBlock = std::vector<std::uint8_t>;

// The standard formats. Registered names get numbers from 0xC000 up.
inline constexpr ClipboardFormat kUnicodeTextFormat = 13;  // NUL-ended UTF-16LE text
inline constexpr ClipboardFormat kDropFilesFormat = 15;    // DROPFILES block
inline constexpr std::string_view kPreferredDropEffectName = "Preferred DropEffect";
// Values of the drop-effect block: a little-endian u32.
inline constexpr std::uint32_t kDropEffectCopy = 1;
inline constexpr std::uint32_t kDropEffectMove = 2;

// Why a clipboard read gave nothing.
enum class ClipboardFault {
  access,   // nothing under that format, or the clipboard refused the call
  busy,     // the owner of the content did not answer in time
  invalid,  // the content cannot be given in that format
};

template <class T>
using ClipboardResult = std::expected<T, ClipboardFault>;

class Clipboard {
 public:
  virtual ~Clipboard() = default;

  // Opens the clipboard for the calling thread; false while another thread of the program holds
  // it open (the caller may try again). Opening it again from the holding thread succeeds.
  virtual bool open() = 0;
  // Closes it; nothing for a thread that does not hold it.
  virtual void close() = 0;

  virtual ClipboardResult<bool> has_format(ClipboardFormat format) = 0;
  // A copy of the block held under the format.
  virtual ClipboardResult<ClipboardBlock> get(ClipboardFormat format) = 0;
  // Removes the whole content; the calling thread's program becomes the owner.
  virtual bool empty() = 0;
  // Adds a block beside those put since the last empty(); false when it was not taken (the
  // caller keeps it then).
  virtual bool put(ClipboardFormat format, ClipboardBlock block) = 0;

  // The number of a format registered by name, the same one for the same name; 0 on failure.
  virtual ClipboardFormat register_format(std::string_view name) = 0;
  // Moves every time the clipboard changes hands, whoever takes it.
  virtual std::uint32_t sequence_number() = 0;

  // The shell's reading of a DROPFILES block: how many names it holds, and one of them (nothing
  // for an index past the end).
  virtual std::uint32_t drop_count(std::span<const std::uint8_t> drop) = 0;
  virtual std::optional<std::u16string> drop_name(std::span<const std::uint8_t> drop,
                                                  std::uint32_t index) = 0;
};

}  // namespace kivo::platform
