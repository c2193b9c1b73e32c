// Reading and writing the clipboard's text and file lists over the fake clipboard's raw blocks:
// the exact blocks written, the limits on either side of each bound, the busy clipboard, and
// the failures that must leave nothing behind.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "clipboard/clipboard_fixture.h"
#include "platform/clipboard_blocks.h"
#include "platform/input_injector.h"
#include "support/fake_input_injector.h"
#include "transfer/clipboard.h"

namespace kivo::transfer {
namespace {

using namespace std::chrono_literals;
using testing::drop_block;
using testing::utf16le;
using testing::wide_list;

// Every test inherits these end checks, so each operation, whether it succeeds or fails, must pair
// its open with a close and make its calls only in between.
class ClipboardAccess : public ::testing::Test, protected testing::FakeClipboardTest {
 protected:
  void TearDown() override {
    EXPECT_FALSE(clipboard().is_open()) << "every operation closes the clipboard";
    EXPECT_EQ(clipboard().misuses(), 0u) << "every call is made with the clipboard open";
  }

  // Replaces all clipboard content with a single text-format block of exactly these bytes, so
  // read_clipboard_text can be fed raw and malformed blocks.
  void set_text_block(std::vector<std::uint8_t> block) {
    clipboard().set_content({{platform::kUnicodeTextFormat, std::move(block)}});
  }
};

// Gives count copies of one UTF-16 unit as little-endian bytes, two per unit, with no NUL unit at
// the end.
std::vector<std::uint8_t> text_units(std::size_t count, char16_t unit) {
  return utf16le(std::u16string(count, unit));
}

TEST_F(ClipboardAccess, TwoFilesMakeTheFiftyEightByteListAndTheCopyEffect) {
  ASSERT_TRUE(write_clipboard_files({"/x/a.txt", "/x/b.txt"}));

  // The expected list is this 20-byte header, then each path as UTF-16LE followed by one NUL unit,
  // with one more NUL unit closing the list: 20 + 16 + 2 + 16 + 4 = 58 bytes.
  std::vector<std::uint8_t> expected = {0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                        0,    0, 0, 0, 0, 0, 1, 0, 0, 0};
  for (const auto& bytes : {utf16le(u"/x/a.txt"), utf16le(std::u16string(1, u'\0')),
                            utf16le(u"/x/b.txt"), utf16le(std::u16string(2, u'\0'))}) {
    expected.insert(expected.end(), bytes.begin(), bytes.end());
  }
  ASSERT_EQ(expected.size(), 58u);
  EXPECT_EQ(clipboard().block(platform::kDropFilesFormat), expected);
  // The effect block is four bytes holding the value 1 in little-endian order.
  EXPECT_EQ(clipboard().block(clipboard().effect_format()),
            (std::vector<std::uint8_t>{1, 0, 0, 0}));
  // The earlier content is gone: only the list and the effect remain.
  EXPECT_EQ(clipboard().content().size(), 2u) << "the whole content is replaced";

  // Reading back gives the same paths in the same order.
  const auto read = read_clipboard_files();
  ASSERT_TRUE(read) << read.error().sentence();
  EXPECT_EQ(*read, (std::vector<std::filesystem::path>{"/x/a.txt", "/x/b.txt"}));
}

TEST_F(ClipboardAccess, FileListsOutsideTheirBoundsAreRefusedBeforeTheClipboardIsTouched) {
  std::vector<std::filesystem::path> sixty_four(64, "/x/a");
  std::vector<std::filesystem::path> sixty_five(65, "/x/a");
  // One slash and 32 766 letters make 32 767 UTF-16 units, the longest path accepted.
  const std::string longest = "/" + std::string(32766, 'a');
  struct Case {
    std::vector<std::filesystem::path> paths;
    std::string_view sentence;  // empty: written
  };
  // Each bound is tried on both sides. No paths and 65 paths are refused, while 64 pass. A
  // relative path or a drive-letter form gives the received-path sentence, and a path that is not
  // valid UTF-8 is invalid. A path of 32 767 units passes and 32 768 fails, so the last case, with
  // 1 + 32 765 + 2 units, fails too.
  const Case cases[] = {
      {{}, kClipboardCountText},
      {sixty_five, kClipboardCountText},
      {sixty_four, {}},
      {{"/x/a", "x/b"}, kReceivedPathText},
      {{"C:\\x\\a"}, kReceivedPathText},
      {{std::filesystem::path("/x/\xff")}, kClipboardInvalidText},
      {{longest}, {}},
      {{longest + "a"}, kClipboardInvalidText},
      // A character outside the basic plane takes two units.
      {{"/" + std::string(32765, 'a') + "\xF0\x9F\x98\x80"}, kClipboardInvalidText},
  };
  for (const auto& c : cases) {
    // Each case starts from a text clipboard, so a refusal can be seen to leave it untouched.
    clipboard().set_text("before");
    const auto opens = clipboard().open_calls();
    const auto written = write_clipboard_files(c.paths);
    if (c.sentence.empty()) {
      EXPECT_TRUE(written) << c.paths.size();
      continue;
    }
    ASSERT_FALSE(written) << c.paths.size();
    EXPECT_EQ(written.error().sentence(), c.sentence);
    // With the open count unchanged, every refusal happened before the clipboard was opened.
    EXPECT_EQ(clipboard().open_calls(), opens);
    EXPECT_TRUE(clipboard().block(platform::kUnicodeTextFormat));
  }
}

TEST_F(ClipboardAccess, AFailedEffectWriteLeavesTheClipboardEmpty) {
  clipboard().set_text("before");
  // refuse_put makes the fake reject the effect block. The failure must leave no content at all:
  // neither the earlier text nor a list without its effect.
  clipboard().refuse_put(clipboard().effect_format());
  const auto written = write_clipboard_files({"/x/a.txt"});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().sentence(), kClipboardAccessText);
  EXPECT_TRUE(clipboard().content().empty());
}

TEST_F(ClipboardAccess, AFailedListWriteOrRegistrationFailsWithTheAccessSentence) {
  clipboard().refuse_put(platform::kDropFilesFormat);
  auto written = write_clipboard_files({"/x/a.txt"});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().sentence(), kClipboardAccessText);
  // When the list itself is refused, writing stops before the effect block.
  EXPECT_FALSE(clipboard().block(clipboard().effect_format())) << "the effect is not written";

  // With format registration refused, the write fails before any open, so the earlier text
  // remains.
  clipboard().refuse_register(true);
  clipboard().set_text("before");
  const auto opens = clipboard().open_calls();
  written = write_clipboard_files({"/x/a.txt"});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().sentence(), kClipboardAccessText);
  EXPECT_EQ(clipboard().open_calls(), opens);
  EXPECT_TRUE(clipboard().block(platform::kUnicodeTextFormat));
}

TEST_F(ClipboardAccess, TextIsWrittenUpToOneMebibyteWithoutNul) {
  const std::string largest(1'048'576, 'a');
  ASSERT_TRUE(write_clipboard_text(largest));
  const auto block = clipboard().block(platform::kUnicodeTextFormat);
  ASSERT_TRUE(block);
  // The limit is 1 048 576 UTF-8 bytes, inclusive. Each ASCII byte becomes one two-byte unit and
  // one NUL unit follows, hence (1 048 576 + 1) * 2 bytes.
  EXPECT_EQ(block->size(), (1'048'576 + 1) * 2);
  // Writing text replaces all content with the single text block.
  EXPECT_EQ(clipboard().content().size(), 1u);

  ASSERT_TRUE(write_clipboard_text("ação 😀"));
  auto expected = utf16le(u"ação 😀");
  // Non-ASCII text is converted to UTF-16LE, the emoji as a surrogate pair, and ends with one NUL
  // unit.
  expected.insert(expected.end(), {0, 0});
  EXPECT_EQ(clipboard().block(platform::kUnicodeTextFormat), expected);

  // A byte over the limit is refused with the limit sentence, and an embedded NUL with its own
  // sentence. Neither touches the last successful write.
  auto refused = write_clipboard_text(largest + "a");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().sentence(), kClipboardLimitText);
  refused = write_clipboard_text(std::string("a\0b", 3));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().sentence(), kClipboardNulText);
  EXPECT_EQ(clipboard().block(platform::kUnicodeTextFormat), expected) << "left as it was";
}

TEST_F(ClipboardAccess, TextBlocksAreReadWithinTheirLimits) {
  // Appends the NUL unit that ends a text block.
  auto with_nul = [](std::vector<std::uint8_t> bytes) {
    bytes.insert(bytes.end(), {0, 0});
    return bytes;
  };
  std::vector<std::uint8_t> largest_block = utf16le(u"abc");
  // The largest block accepted: "abc" padded with zero bytes to 2 097 216 bytes; the text still
  // ends at its first NUL unit.
  largest_block.resize(2'097'216, 0);
  std::vector<std::uint8_t> over_block = largest_block;
  // One byte over, which also makes the size odd.
  over_block.push_back(0);
  struct Case {
    std::string_view name;
    std::vector<std::uint8_t> block;
    std::string text;
    std::string_view sentence;  // empty: read as text
  };
  // The oversized block gets the limit sentence, not the invalid one, so its size is checked
  // before its evenness. The text ends at the first NUL unit and must have one, and surrogates
  // must pair. The text bound counts UTF-8 bytes: 1 048 577 units of 'a' make a 2 097 156-byte
  // block, within the block bound, yet are refused. 349 526 three-byte characters make 1 048 578
  // bytes and are refused as well, though their block is far smaller.
  const Case cases[] = {
      {"empty text", {0, 0}, "", {}},
      {"text to the first NUL", with_nul(utf16le(std::u16string(u"ab\0cd", 5))), "ab", {}},
      {"block of the largest size", largest_block, "abc", {}},
      {"block one byte over", over_block, "", kClipboardLimitText},
      {"no block bytes", {}, "", kClipboardInvalidText},
      {"one byte", {0}, "", kClipboardInvalidText},
      {"odd size", {'a', 0, 0, 0, 0}, "", kClipboardInvalidText},
      {"no NUL unit", utf16le(u"abc"), "", kClipboardInvalidText},
      {"unpaired high surrogate", with_nul(utf16le(u"a\xD800")), "", kClipboardInvalidText},
      {"unpaired low surrogate", with_nul(utf16le(u"\xDC00")), "", kClipboardInvalidText},
      {"a pair", with_nul(utf16le(u"\xD83D\xDE00")), "😀", {}},
      {"text of the largest size", with_nul(text_units(1'048'576, u'a')),
       std::string(1'048'576, 'a'), {}},
      {"text one byte over", with_nul(text_units(1'048'577, u'a')), "", kClipboardLimitText},
      {"three-byte characters over", with_nul(text_units(349'526, u'\u2713')), "",
       kClipboardLimitText},
  };
  for (const auto& c : cases) {
    set_text_block(c.block);
    const auto read = read_clipboard_text();
    if (c.sentence.empty()) {
      // A success holds an optional that is empty when there is no text, so both layers are
      // checked.
      ASSERT_TRUE(read) << c.name << ": " << read.error().sentence();
      ASSERT_TRUE(read->has_value()) << c.name;
      EXPECT_EQ(**read, c.text) << c.name;
    } else {
      ASSERT_FALSE(read) << c.name;
      EXPECT_EQ(read.error().sentence(), c.sentence) << c.name;
    }
  }
}

// A clipboard without the format is a success, with no text and an empty file list, not a failure.
TEST_F(ClipboardAccess, AClipboardWithoutTheFormatGivesNothingRatherThanAnEmptyValue) {
  clipboard().set_content({});
  const auto text = read_clipboard_text();
  ASSERT_TRUE(text);
  EXPECT_FALSE(text->has_value());
  const auto files = read_clipboard_files();
  ASSERT_TRUE(files);
  EXPECT_TRUE(files->empty());

  clipboard().set_files({"/x/a.txt"});
  const auto no_text = read_clipboard_text();
  ASSERT_TRUE(no_text);
  EXPECT_FALSE(no_text->has_value()) << "files are no text";
}

TEST_F(ClipboardAccess, ReadFailuresOfThePlatformBecomeTheirSentences) {
  struct Case {
    platform::ClipboardFault fault;
    std::string_view sentence;
  };
  for (const auto& c : {Case{platform::ClipboardFault::busy, kClipboardBusyText},
                        Case{platform::ClipboardFault::invalid, kClipboardInvalidText},
                        Case{platform::ClipboardFault::access, kClipboardAccessText}}) {
    // fail_get makes getting that format fail with the fault. Each platform fault maps to one
    // sentence, the same for file and text reads.
    clipboard().set_files({"/x/a.txt"});
    clipboard().fail_get(platform::kDropFilesFormat, c.fault);
    const auto files = read_clipboard_files();
    ASSERT_FALSE(files);
    EXPECT_EQ(files.error().sentence(), c.sentence);

    clipboard().set_text("a");
    clipboard().fail_get(platform::kUnicodeTextFormat, c.fault);
    const auto text = read_clipboard_text();
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().sentence(), c.sentence);
  }
}

// The operation's sentence, or nothing when it succeeded.
template <class T>
std::optional<std::string> sentence_of(const Result<T>& result) {
  // Success gives nothing, so comparing with std::nullopt checks that the operation worked.
  if (result) return std::nullopt;
  return result.error().sentence();
}

TEST_F(ClipboardAccess, SixBusyTriesTenMillisecondsApartThenTheBusySentence) {
  using Operation = std::function<std::optional<std::string>()>;
  // All four operations follow one retry rule: up to six opens with a 10 ms pause between
  // consecutive tries. Five pauses total 50 ms whether the sixth try succeeds or fails.
  const std::pair<std::string_view, Operation> operations[] = {
      {"read text", [] { return sentence_of(read_clipboard_text()); }},
      {"write text", [] { return sentence_of(write_clipboard_text("a")); }},
      {"read files", [] { return sentence_of(read_clipboard_files()); }},
      {"write files", [] { return sentence_of(write_clipboard_files({"/x/a"})); }},
  };
  for (const auto& [name, operation] : operations) {
    clipboard().set_text("a");
    auto opens = clipboard().open_calls();
    auto slept = clock.total_slept();
    // Busy for five opens, so the sixth open succeeds.
    clipboard().stay_busy(5);
    EXPECT_EQ(operation(), std::nullopt) << name << ": the sixth try opens it";
    EXPECT_EQ(clipboard().open_calls() - opens, 6u) << name;
    EXPECT_EQ(clock.total_slept() - slept, 50ms) << name;

    opens = clipboard().open_calls();
    slept = clock.total_slept();
    // Busy for all six opens: the operation gives up with the busy sentence right after the sixth.
    clipboard().stay_busy(6);
    EXPECT_EQ(operation(), std::string(kClipboardBusyText)) << name;
    EXPECT_EQ(clipboard().open_calls() - opens, 6u) << name;
    EXPECT_EQ(clock.total_slept() - slept, 50ms) << name << ": no pause after the last try";
  }
}

TEST_F(ClipboardAccess, AnotherThreadHoldingTheClipboardMakesItBusy) {
  // The test thread holds the clipboard open, and the fake reports it as busy to the other thread,
  // whose write then fails. Joining before close keeps the whole write inside the time the
  // clipboard is held.
  ASSERT_TRUE(clipboard().open());
  std::optional<Result<void>> written;
  std::thread other([&] { written = write_clipboard_text("a"); });
  other.join();
  // Closed before TearDown checks that nothing is left open.
  clipboard().close();
  ASSERT_TRUE(written && !*written);
  EXPECT_EQ(written->error().sentence(), kClipboardBusyText);
}

TEST_F(ClipboardAccess, WithoutAClipboardEveryOperationFailsWithTheAccessSentence) {
  // A copy of the platform with no clipboard is installed; the saved copy is put back at the end.
  platform::Platform bare = platform::current();
  bare.clipboard = nullptr;
  const platform::Platform kept = platform::current();
  platform::install(bare);
  EXPECT_EQ(read_clipboard_text().error().sentence(), kClipboardAccessText);
  EXPECT_EQ(write_clipboard_files({"/x/a"}).error().sentence(), kClipboardAccessText);
  // Without a clipboard the sequence number is 0.
  EXPECT_EQ(clipboard_sequence_number(), 0u);
  platform::install(kept);
}

TEST_F(ClipboardAccess, TheFakeApplicationAnswersCopyKeysThroughTheInjector) {
  test_support::FakeInputInjector input;
  // The fake application receives input through the fake injector and, for the copy keys, puts the
  // answer prepared by answer_copy on the clipboard.
  test_support::FakeClipboardApplication application(input, clipboard());
  clipboard().set_text("before");
  // unicode_text_block builds the text block for "copied", and value() takes it out of its result.
  clipboard().answer_copy({{platform::kUnicodeTextFormat,
                            platform::unicode_text_block("copied").value()}});
  // Read after the text is set, so only writes made by the application can change it.
  const auto sequence = clipboard_sequence_number();
  // Builds one scan-code key event, down or up.
  const auto key = [](std::uint16_t scan, bool down) {
    return platform::SyntheticInput(platform::KeyboardInput{
        .scan = scan, .flags = platform::key_scan_code | (down ? 0u : platform::key_up)});
  };
  // Both sequences press and release the same outer key and differ only in their middle key.
  const std::vector<platform::SyntheticInput> cut{key(0x1D, true), key(0x2D, true),
                                                  key(0x2D, false), key(0x1D, false)};
  application.send_input(cut);
  EXPECT_EQ(clipboard_sequence_number(), sequence) << "no answer for a cut was given";
  const std::vector<platform::SyntheticInput> copy{key(0x1D, true), key(0x2E, true),
                                                   key(0x2E, false), key(0x1D, false)};
  application.send_input(copy);
  EXPECT_NE(clipboard_sequence_number(), sequence);
  // After the answered sequence, the clipboard reads the prepared text.
  EXPECT_EQ(read_clipboard_text().value(), std::optional<std::string>("copied"));
  // All eight events reach the injector, including those of the sequence that got no answer.
  EXPECT_EQ(input.delivered().size(), 8u);
}

}  // namespace
}  // namespace kivo::transfer
