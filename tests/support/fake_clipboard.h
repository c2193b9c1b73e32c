// A fake clipboard that keeps raw blocks by format, as the system's does. Another application
// can fill it (the sequence number moves); a test can make it busy for a number of opens, refuse
// puts of a format, refuse to register names, and make the shell's count of a drop list
// disagree with its names. Its "application" answers Ctrl+C or Ctrl+X, pressed through the
// installed input injector, by putting the content the test gave for it. Usable from several
// threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/clipboard.h"
#include "platform/input_injector.h"
#include "platform/platform.h"

namespace kivo::test_support {

using ClipboardBlocks = std::map<platform::ClipboardFormat, platform::ClipboardBlock>;

class FakeClipboard final : public platform::Clipboard {
 public:
  // What another application leaves on the clipboard: the whole content is replaced.
  void set_content(ClipboardBlocks blocks);
  void set_text(std::string_view utf8);
  void set_files(const std::vector<std::filesystem::path>& paths);

  ClipboardBlocks content() const;
  std::optional<platform::ClipboardBlock> block(platform::ClipboardFormat format) const;
  // The number the program gets for "Preferred DropEffect".
  platform::ClipboardFormat effect_format();

  // The next `count` opens fail as if another thread held the clipboard.
  void stay_busy(std::size_t count);
  // Puts of the format fail.
  void refuse_put(platform::ClipboardFormat format);
  void refuse_register(bool refuse);
  // Reads of the format fail with the fault.
  void fail_get(platform::ClipboardFormat format, platform::ClipboardFault fault);
  // The shell's count of any drop list is off by this much.
  void skew_drop_count(std::int64_t difference);

  // What the focused application copies on Ctrl+C and cuts on Ctrl+X; nothing by default (the
  // content then stays as it was).
  void answer_copy(ClipboardBlocks blocks);
  void answer_cut(ClipboardBlocks blocks);
  // Called when the application sees the keys.
  void press_copy_keys(bool cut);

  std::size_t open_calls() const;
  // Whether some thread holds it open now.
  bool is_open() const;
  // Calls that needed the clipboard open and came from a thread that did not hold it.
  std::size_t misuses() const;

  bool open() override;
  void close() override;
  platform::ClipboardResult<bool> has_format(platform::ClipboardFormat format) override;
  platform::ClipboardResult<platform::ClipboardBlock> get(
      platform::ClipboardFormat format) override;
  bool empty() override;
  bool put(platform::ClipboardFormat format, platform::ClipboardBlock block) override;
  platform::ClipboardFormat register_format(std::string_view name) override;
  std::uint32_t sequence_number() override;
  std::uint32_t drop_count(std::span<const std::uint8_t> drop) override;
  std::optional<std::u16string> drop_name(std::span<const std::uint8_t> drop,
                                          std::uint32_t index) override;

 private:
  bool held_here_locked();
  platform::ClipboardFormat register_locked(std::string_view name);

  mutable std::mutex mutex_;
  ClipboardBlocks blocks_;
  std::optional<std::thread::id> holder_;
  std::uint32_t sequence_ = 1;
  std::size_t busy_opens_ = 0;
  std::size_t open_calls_ = 0;
  std::size_t misuses_ = 0;
  std::set<platform::ClipboardFormat> refused_puts_;
  std::map<platform::ClipboardFormat, platform::ClipboardFault> failed_gets_;
  bool refuse_register_ = false;
  std::int64_t count_skew_ = 0;
  std::map<std::string, platform::ClipboardFormat, std::less<>> registered_;
  std::optional<ClipboardBlocks> copy_answer_;
  std::optional<ClipboardBlocks> cut_answer_;
};

// The focused application: passes every input on to the injector it wraps and, when a key record
// presses C or X (by scan code) while it has seen ControlLeft pressed, lets the clipboard answer.
class FakeClipboardApplication final : public platform::InputInjector {
 public:
  FakeClipboardApplication(platform::InputInjector& inner, FakeClipboard& clipboard)
      : inner_(inner), clipboard_(clipboard) {}

  std::uint32_t send_input(std::span<const platform::SyntheticInput> inputs) override;
  bool key_down_locally(const platform::KeyboardInput& key) override;
  bool button_down_locally(std::uint16_t virtual_key) override;

 private:
  platform::InputInjector& inner_;
  FakeClipboard& clipboard_;
  std::mutex mutex_;
  bool control_down_ = false;
};

// Installs a FakeClipboard beside whatever else the current platform holds, for the lifetime of
// the object; when an input injector is installed, its application wraps it.
class FakeClipboardPlatform {
 public:
  FakeClipboardPlatform();
  ~FakeClipboardPlatform();
  FakeClipboardPlatform(const FakeClipboardPlatform&) = delete;
  FakeClipboardPlatform& operator=(const FakeClipboardPlatform&) = delete;

  FakeClipboard clipboard;

 private:
  platform::Platform previous_;
  std::optional<FakeClipboardApplication> application_;
};

}  // namespace kivo::test_support
