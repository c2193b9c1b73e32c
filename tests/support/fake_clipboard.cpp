/*
 * A test clipboard and its focused application, with all clipboard state behind one mutex so
 * several threads can use it. Whole-content replacements and empty move the sequence number; open
 * and close track the holding thread, and every call that needs the clipboard open counts a misuse
 * when made from another thread. Registered names get numbers from 0xC000 in order of first
 * registration. FakeClipboardApplication watches the key records its inner injector accepts and
 * asks the clipboard for the copy or cut answer, and FakeClipboardPlatform swaps both into the
 * current platform for its lifetime, reinstalling the previous one afterwards.
 */
#include "support/fake_clipboard.h"

#include "platform/clipboard_blocks.h"

namespace kivo::test_support {
namespace {

// Numbers for registered names start here, one per distinct name.
constexpr platform::ClipboardFormat kFirstRegisteredFormat = 0xC000;
// Scan codes compared with each accepted key record in send_input.
constexpr std::uint16_t kControlLeftScan = 0x1D;
constexpr std::uint16_t kCScan = 0x2E;
constexpr std::uint16_t kXScan = 0x2D;

}  // namespace

// Any whole replacement moves the sequence number, as another application's copy would.
void FakeClipboard::set_content(ClipboardBlocks blocks) {
  std::lock_guard lock(mutex_);
  blocks_ = std::move(blocks);
  ++sequence_;
}

void FakeClipboard::set_text(std::string_view utf8) {
  // value() throws if the text cannot be turned into a block, so a test with bad text fails at
  // once.
  set_content({{platform::kUnicodeTextFormat, platform::unicode_text_block(utf8).value()}});
}

void FakeClipboard::set_files(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::u16string> names;
  for (const auto& path : paths) names.push_back(platform::utf16_of_utf8(path.native()).value());
  // Taken before set_content rather than inside it, since both lock the same non-recursive mutex.
  const platform::ClipboardFormat effect = effect_format();
  set_content({{platform::kDropFilesFormat, platform::drop_files_block(names)},
               {effect, platform::drop_effect_block(platform::kDropEffectCopy)}});
}

ClipboardBlocks FakeClipboard::content() const {
  std::lock_guard lock(mutex_);
  return blocks_;
}

std::optional<platform::ClipboardBlock> FakeClipboard::block(
    platform::ClipboardFormat format) const {
  std::lock_guard lock(mutex_);
  const auto found = blocks_.find(format);
  if (found == blocks_.end()) return std::nullopt;
  return found->second;
}

platform::ClipboardFormat FakeClipboard::effect_format() {
  std::lock_guard lock(mutex_);
  return register_locked(platform::kPreferredDropEffectName);
}

void FakeClipboard::stay_busy(std::size_t count) {
  std::lock_guard lock(mutex_);
  busy_opens_ = count;
}

void FakeClipboard::refuse_put(platform::ClipboardFormat format) {
  std::lock_guard lock(mutex_);
  refused_puts_.insert(format);
}

void FakeClipboard::refuse_register(bool refuse) {
  std::lock_guard lock(mutex_);
  refuse_register_ = refuse;
}

void FakeClipboard::fail_get(platform::ClipboardFormat format, platform::ClipboardFault fault) {
  std::lock_guard lock(mutex_);
  failed_gets_[format] = fault;
}

void FakeClipboard::skew_drop_count(std::int64_t difference) {
  std::lock_guard lock(mutex_);
  count_skew_ = difference;
}

void FakeClipboard::answer_copy(ClipboardBlocks blocks) {
  std::lock_guard lock(mutex_);
  copy_answer_ = std::move(blocks);
}

void FakeClipboard::answer_cut(ClipboardBlocks blocks) {
  std::lock_guard lock(mutex_);
  cut_answer_ = std::move(blocks);
}

// The answer is copied out under the lock and applied after release, because set_content locks
// mutex_ itself; the stored answer stays, so each press repeats it, and with none set the content
// is left as it was.
void FakeClipboard::press_copy_keys(bool cut) {
  std::optional<ClipboardBlocks> answer;
  {
    std::lock_guard lock(mutex_);
    answer = cut ? cut_answer_ : copy_answer_;
  }
  if (answer) set_content(std::move(*answer));
}

std::size_t FakeClipboard::open_calls() const {
  std::lock_guard lock(mutex_);
  return open_calls_;
}

bool FakeClipboard::is_open() const {
  std::lock_guard lock(mutex_);
  return holder_.has_value();
}

std::size_t FakeClipboard::misuses() const {
  std::lock_guard lock(mutex_);
  return misuses_;
}

// Caller holds mutex_. A call from a thread other than the holder, or while nobody holds it,
// counts as a misuse.
bool FakeClipboard::held_here_locked() {
  if (holder_ == std::this_thread::get_id()) return true;
  ++misuses_;
  return false;
}

platform::ClipboardFormat FakeClipboard::register_locked(std::string_view name) {
  const auto found = registered_.find(name);
  if (found != registered_.end()) return found->second;
  // A new name gets the next number: with two names registered, the third gets 0xC000 + 2. Caller
  // holds mutex_.
  const auto number =
      static_cast<platform::ClipboardFormat>(kFirstRegisteredFormat + registered_.size());
  registered_.emplace(std::string(name), number);
  return number;
}

bool FakeClipboard::open() {
  std::lock_guard lock(mutex_);
  ++open_calls_;
  // A busy open still counts in open_calls and uses up one of the stayed-busy opens.
  if (busy_opens_ > 0) {
    --busy_opens_;
    return false;
  }
  // The holding thread may open again and succeeds; any other thread is refused until close.
  if (holder_ && *holder_ != std::this_thread::get_id()) return false;
  holder_ = std::this_thread::get_id();
  return true;
}

void FakeClipboard::close() {
  std::lock_guard lock(mutex_);
  // A close from a thread that does not hold the clipboard is ignored.
  if (holder_ == std::this_thread::get_id()) holder_.reset();
}

platform::ClipboardResult<bool> FakeClipboard::has_format(platform::ClipboardFormat format) {
  std::lock_guard lock(mutex_);
  if (!held_here_locked()) return std::unexpected(platform::ClipboardFault::access);
  return blocks_.contains(format);
}

platform::ClipboardResult<platform::ClipboardBlock> FakeClipboard::get(
    platform::ClipboardFormat format) {
  std::lock_guard lock(mutex_);
  if (!held_here_locked()) return std::unexpected(platform::ClipboardFault::access);
  // A forced failure wins even when the format is present.
  if (const auto failed = failed_gets_.find(format); failed != failed_gets_.end()) {
    return std::unexpected(failed->second);
  }
  const auto found = blocks_.find(format);
  // An absent format is reported as an access fault too.
  if (found == blocks_.end()) return std::unexpected(platform::ClipboardFault::access);
  return found->second;
}

bool FakeClipboard::empty() {
  std::lock_guard lock(mutex_);
  if (!held_here_locked()) return false;
  blocks_.clear();
  // Emptying moves the sequence number but put does not, so the program's own puts after empty
  // leave it where empty set it.
  ++sequence_;
  return true;
}

bool FakeClipboard::put(platform::ClipboardFormat format, platform::ClipboardBlock block) {
  std::lock_guard lock(mutex_);
  if (!held_here_locked() || refused_puts_.contains(format)) return false;
  blocks_[format] = std::move(block);
  return true;
}

platform::ClipboardFormat FakeClipboard::register_format(std::string_view name) {
  std::lock_guard lock(mutex_);
  // 0 stands for a refused registration, also given for an empty name.
  if (refuse_register_ || name.empty()) return 0;
  return register_locked(name);
}

std::uint32_t FakeClipboard::sequence_number() {
  std::lock_guard lock(mutex_);
  return sequence_;
}

std::uint32_t FakeClipboard::drop_count(std::span<const std::uint8_t> drop) {
  std::int64_t skew = 0;
  {
    std::lock_guard lock(mutex_);
    // Only the skew needs the lock; the drop list is parsed without touching clipboard state.
    skew = count_skew_;
  }
  // The count is the number of names parsed from the list plus the skew.
  return static_cast<std::uint32_t>(
      static_cast<std::int64_t>(platform::shell_drop_names(drop).size()) + skew);
}

std::optional<std::u16string> FakeClipboard::drop_name(std::span<const std::uint8_t> drop,
                                                       std::uint32_t index) {
  return platform::shell_drop_name(drop, index);
}

std::uint32_t FakeClipboardApplication::send_input(
    std::span<const platform::SyntheticInput> inputs) {
  // Only the records the inner injector accepted are examined, in order.
  const std::uint32_t accepted = inner_.send_input(inputs);
  for (std::uint32_t i = 0; i < accepted && i < inputs.size(); ++i) {
    const auto* key = std::get_if<platform::KeyboardInput>(&inputs[i]);
    // Only scan-code keyboard records count; virtual-key records and other input pass unseen.
    if (key == nullptr || (key->flags & platform::key_scan_code) == 0) continue;
    const bool down = (key->flags & platform::key_up) == 0;
    bool answer = false;
    {
      std::lock_guard lock(mutex_);
      // The ControlLeft state persists across calls, so Control pressed in one batch and C in a
      // later one still answers.
      if (key->scan == kControlLeftScan) control_down_ = down;
      answer = down && control_down_ && (key->scan == kCScan || key->scan == kXScan);
    }
    // The clipboard is called after this object's mutex is released, so the two locks are never
    // held together here.
    if (answer) clipboard_.press_copy_keys(key->scan == kXScan);
  }
  return accepted;
}

bool FakeClipboardApplication::key_down_locally(const platform::KeyboardInput& key) {
  return inner_.key_down_locally(key);
}

bool FakeClipboardApplication::button_down_locally(std::uint16_t virtual_key) {
  return inner_.button_down_locally(virtual_key);
}

FakeClipboardPlatform::FakeClipboardPlatform() : previous_(platform::current()) {
  // The current platform is copied and only the clipboard and, when present, the input are
  // replaced; the destructor reinstalls the copy taken here.
  platform::Platform installed = previous_;
  installed.clipboard = &clipboard;
  if (previous_.input != nullptr) {
    // The wrapper lives in application_, so the installed pointer stays valid for this object's
    // lifetime.
    application_.emplace(*previous_.input, clipboard);
    installed.input = &*application_;
  }
  platform::install(installed);
}

FakeClipboardPlatform::~FakeClipboardPlatform() { platform::install(previous_); }

}  // namespace kivo::test_support
