// Reading dropped-file blocks: the structure checks with their bounds, the comparison with the
// shell's count, and the paths that come out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clipboard/clipboard_fixture.h"
#include "transfer/clipboard_access.h"
#include "transfer/hdrop.h"

namespace kivo::transfer {
namespace {

using testing::drop_block;
using testing::utf16le;
using testing::wide_list;

// Each test here runs with the fake clipboard installed on the platform; the fake's dropped-file
// count is what parse_hdrop compares with the names it finds, as the skew test below shows.
class ParseHdrop : public ::testing::Test, protected testing::FakeClipboardTest {};

// Builds a wide list at offset 20 holding count copies of the name, each followed by a NUL unit,
// then the ending NUL; for example, count 2 and u"/n" give "/n\0/n\0\0", which is 7 units, so 14
// list bytes and a 34-byte block.
std::vector<std::uint8_t> names_block(std::size_t count, std::u16string_view name) {
  std::u16string units;
  for (std::size_t i = 0; i < count; ++i) {
    units += name;
    units.push_back(u'\0');
  }
  units.push_back(u'\0');
  return drop_block(20, 1, utf16le(units));
}

TEST_F(ParseHdrop, BlocksAreCheckedAndTurnedIntoPaths) {
  using Paths = std::vector<std::filesystem::path>;
  auto with_tail = [](std::vector<std::uint8_t> block, std::size_t extra) {
    block.resize(block.size() + extra, 0);
    return block;
  };
  // A slash and 32766 letters make 32767 units, which still reads; the case with one more unit is
  // refused with the limit sentence.
  const std::u16string longest = u"/" + std::u16string(32766, u'a');
  auto oversized = names_block(1, u"/a");
  // The boundary lies between these two sizes: 4,198,400 bytes reads and one byte more is over the
  // limit; the zero padding after the list is ignored, as in "bytes after the list".
  oversized.resize(4'198'401, 0);
  auto largest = names_block(1, u"/a");
  largest.resize(4'198'400, 0);
  struct Case {
    std::string_view name;
    std::vector<std::uint8_t> block;
    Paths paths;
    // The sentence is the expected refusal; when it is empty, the block must read to exactly these
    // paths.
    std::string_view sentence;  // empty: read
  };
  const Case cases[] = {
      {"two names", drop_block(20, 1, wide_list({u"/x/a.txt", u"/x/b.txt"})),
       {"/x/a.txt", "/x/b.txt"}, {}},
      {"list after a gap", drop_block(24, 1, wide_list({u"/a"})), {"/a"}, {}},
      {"narrow list", drop_block(20, 0, {'/', 'a', 0, '/', 0xE9, 0, 0}), {"/a", "/é"}, {}},
      {"no names", drop_block(20, 1, {0, 0, 0, 0}), {}, {}},
      {"bytes after the list", with_tail(drop_block(20, 1, wide_list({u"/a"})), 6), {"/a"}, {}},
      {"the largest block", largest, {"/a"}, {}},
      {"sixty-four names", names_block(64, u"/n"), Paths(64, "/n"), {}},
      {"the longest name", names_block(1, longest), {std::string(1, '/') + std::string(32766, 'a')},
       {}},
      {"empty block", {}, {}, kClipboardInvalidText},
      {"block over the limit", oversized, {}, kClipboardLimitText},
      {"21 bytes", std::vector<std::uint8_t>(drop_block(20, 1, {0})), {}, kClipboardInvalidText},
      {"list before the header's end", drop_block(19, 1, {0, 0, 0, 0}), {}, kClipboardInvalidText},
      {"list at the block's end", [] {
         // drop_block makes a 22-byte block here: a 20-byte header and two list bytes.
         auto block = drop_block(20, 1, {0, 0});
         // Moving the offset to 22, the block's size, leaves the list with no bytes at all.
         testing::put_u32(block, 0, 22);
         return block;
       }(), {}, kClipboardInvalidText},
      {"odd offset of a wide list", drop_block(21, 1, wide_list({u"/a"})), {},
       kClipboardInvalidText},
      {"odd length of a wide list", with_tail(drop_block(20, 1, wide_list({u"/a"})), 1), {},
       kClipboardInvalidText},
      {"a single unit", drop_block(20, 1, {0, 0}), {}, kClipboardInvalidText},
      {"empty name followed by another", drop_block(20, 1, utf16le(std::u16string(u"\0/a\0", 4))),
       {}, kClipboardInvalidText},
      {"name without its NUL", drop_block(20, 1, utf16le(u"/abc")), {}, kClipboardInvalidText},
      {"no ending NUL", drop_block(20, 1, utf16le(std::u16string(u"/a\0", 3))), {},
       kClipboardInvalidText},
      {"sixty-five names", names_block(65, u"/n"), {}, kClipboardLimitText},
      {"name one unit too long", names_block(1, longest + u"a"), {}, kClipboardLimitText},
      {"relative name", drop_block(20, 1, wide_list({u"/a", u"b.txt"})), {}, kCopiedPathText},
      {"drive-letter name", drop_block(20, 1, wide_list({u"C:\\a.txt"})), {}, kCopiedPathText},
      {"unpaired surrogate", drop_block(20, 1, wide_list({u"/a\xD800"})), {},
       kClipboardInvalidText},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_hdrop(c.block);
    if (c.sentence.empty()) {
      // gtest evaluates the streamed message only when the assertion fails, so error() is called
      // only on a failed read.
      ASSERT_TRUE(parsed) << c.name << ": " << parsed.error().sentence();
      EXPECT_EQ(*parsed, c.paths) << c.name;
    } else {
      // ASSERT ends the whole loop at the first wrong case, so later cases go unchecked until it
      // passes.
      ASSERT_FALSE(parsed) << c.name;
      EXPECT_EQ(parsed.error().sentence(), c.sentence) << c.name;
    }
  }
}

TEST_F(ParseHdrop, AShellCountThatDisagreesWithTheNamesIsRefused) {
  const auto block = drop_block(20, 1, wide_list({u"/a", u"/b"}));
  for (const std::int64_t skew : {-1, 1}) {
    // Against two names, skews of -1 and +1 make the shell report 1 and 3, and each is refused as
    // invalid.
    clipboard().skew_drop_count(skew);
    const auto parsed = parse_hdrop(block);
    ASSERT_FALSE(parsed) << skew;
    EXPECT_EQ(parsed.error().sentence(), kClipboardInvalidText);
  }
  // Setting the skew back to 0 lets the same block read, so the refusals came from the count
  // alone.
  clipboard().skew_drop_count(0);
  EXPECT_TRUE(parse_hdrop(block));
}

TEST(ParseHdropWithoutClipboard, ThePlatformsOwnShellReadingServes) {
  platform::Platform bare = platform::current();
  bare.clipboard = nullptr;
  // There is no fixture in this test, so the platform is restored by hand; every check comes after
  // the reinstall, so a failure cannot leave the bare platform behind for later tests.
  const platform::Platform kept = platform::current();
  platform::install(bare);
  const auto parsed = parse_hdrop(drop_block(20, 1, wide_list({u"/x/a", u"/x/b"})));
  platform::install(kept);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, (std::vector<std::filesystem::path>{"/x/a", "/x/b"}));
}

TEST(HasNulUnit, FindsAZeroAnywhere) {
  EXPECT_FALSE(has_nul_unit({}));
  EXPECT_FALSE(has_nul_unit(std::u16string(100, u'a')));
  // The NUL is placed at both ends and on each side of unit 32 of a 100-unit string.
  for (const std::size_t at : {0u, 31u, 32u, 33u, 99u}) {
    std::u16string units(100, u'a');
    units[at] = u'\0';
    EXPECT_TRUE(has_nul_unit(units)) << at;
  }
}

}  // namespace
}  // namespace kivo::transfer
