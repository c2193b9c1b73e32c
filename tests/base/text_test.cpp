/*
 * Checks the text helpers. Display-name sanitizing turns each code point in a set of control and
 * direction ranges into one space, and each invalid UTF-8 sequence into U+FFFD, so the code point
 * count is kept. Control stripping drops control characters and caps how many characters are kept.
 * The rest covers token checks, UTF-8 validation, decoding, lossy repair, encoding and ASCII
 * trimming.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <string>

namespace kivo::base {
namespace {

// Encodes through append_utf8, so the cases below also rely on how it replaces invalid code
// points.
std::string utf8(char32_t cp) {
  std::string out;
  append_utf8(out, cp);
  return out;
}

// One probe: a code point and whether sanitizing must turn it into a space.
struct BoundaryCase {
  char32_t cp;
  bool replaced;
};

// Every edge of the replaced ranges, from both sides.
constexpr BoundaryCase boundaries[] = {
    {0x0000, true},  {0x001F, true},  {0x0020, false}, {0x007E, false}, {0x007F, true},
    {0x009F, true},  {0x00A0, false}, {0x061B, false}, {0x061C, true},  {0x061D, false},
    {0x200D, false}, {0x200E, true},  {0x200F, true},  {0x2010, false}, {0x2029, false},
    {0x202A, true},  {0x202E, true},  {0x202F, false}, {0x2065, false}, {0x2066, true},
    {0x2069, true},  {0x206A, false},
};

TEST(SanitizeDisplayName, ReplacesExactlyTheListedRanges) {
  for (const auto& c : boundaries) {
    // Each probe sits between two letters, so a replacement shows as "a b" and any other code
    // point leaves the input unchanged. Read from the probes, the replaced ranges are
    // U+0000–U+001F, U+007F–U+009F, U+061C, U+200E–U+200F, U+202A–U+202E and U+2066–U+2069.
    const std::string input = "a" + utf8(c.cp) + "b";
    std::string out;
    sanitize_display_name(input, out);
    EXPECT_EQ(out, c.replaced ? "a b" : input) << std::hex << "U+" << static_cast<unsigned>(c.cp);
  }
}

TEST(SanitizeDisplayName, MultiByteText) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // Each control becomes its own space, so "\r\n\t" gives three spaces; direction overrides are
  // likewise replaced in place, not removed.
  const Case cases[] = {
      {"Conceição Ñandú 東京 😀", "Conceição Ñandú 東京 😀"},
      {utf8(0x202E) + "exe", " exe"},
      {"foto" + utf8(0x202E) + "gpj.exe", "foto gpj.exe"},
      {"linha 1\nlinha 2", "linha 1 linha 2"},
      {"a\r\n\tb", "a   b"},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string out;
    sanitize_display_name(c.input, out);
    EXPECT_EQ(out, c.expected);
    // utf8_length counts code points, and replacement is one for one, so the sanitized text and
    // the input have the same length.
    EXPECT_EQ(utf8_length(out), utf8_length(c.input)) << c.input;
  }
}

TEST(SanitizeDisplayName, AppendsToTheDestination) {
  std::string out = "Nome: ";
  // The result is appended after what out already holds.
  sanitize_display_name("x\ty", out);
  EXPECT_EQ(out, "Nome: x y");
}

TEST(SanitizeDisplayName, InvalidUtf8BecomesOneReplacementPerSequence) {
  std::string out;
  // The truncated sequence E2 82 becomes a single U+FFFD and the lone FF another, so the output is
  // valid UTF-8.
  sanitize_display_name("a\xE2\x82" "b\xFF", out);
  EXPECT_EQ(out, "a\uFFFDb\uFFFD");
  EXPECT_TRUE(is_valid_utf8(out));
}

TEST(StripControlChars, SkipsControlsAndCountsOnlyKeptCharacters) {
  struct Case {
    std::string input;
    std::size_t limit;
    std::string expected;
  };
  // The limit counts kept characters, not bytes and not skipped controls. "ab\ncd" with limit 3
  // keeps "abc", and two é (four bytes) fit a limit of 2. Spaces and direction marks are kept;
  // only controls are dropped.
  const Case cases[] = {
      {"PC-SALA", 64, "PC-SALA"},
      {"ab\ncd", 3, "abc"},
      {"\x01\x02\x03" "abc", 2, "ab"},
      {"a" + utf8(0x85) + utf8(0x9F) + "b" + utf8(0x7F), 64, "ab"},
      {"ééé", 2, "éé"},
      {"😀😀", 1, "😀"},
      {" espaço ", 64, " espaço "},  // nothing else is trimmed
      {utf8(0x202E) + "x", 64, utf8(0x202E) + "x"},  // not a control character
      {"abc", 0, ""},
      {"", 64, ""},
      {std::string(100, 'x'), 64, std::string(64, 'x')},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_control_chars(c.input, c.limit), c.expected);
}

TEST(IsTokenText, AcceptsOnlyLettersDigitsDashUnderscore) {
  // The empty string counts as token text; any other byte, including a NUL or a non-ASCII letter,
  // makes the text fail.
  EXPECT_TRUE(is_token_text(""));
  EXPECT_TRUE(is_token_text("AZaz09-_"));
  const std::string bad_texts[] = {"a b", "a.b", "a+b", "a/b", "a=", "é", std::string("a\0b", 3)};
  for (const auto& bad : bad_texts) {
    EXPECT_FALSE(is_token_text(bad)) << bad;
  }
}

TEST(Utf8, Validity) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"ascii", true},
      {"\xE2\x82\xAC", true},          // €
      {"\xF0\x9F\x98\x80", true},      // 😀
      {"\xEF\xBF\xBD", true},          // U+FFFD itself
      {"\xF4\x8F\xBF\xBF", true},      // U+10FFFF
      {"\xC0\xAF", false},             // overlong
      {"\xE0\x80\xAF", false},         // overlong
      {"\xED\xA0\x80", false},         // surrogate
      {"\xF4\x90\x80\x80", false},     // past U+10FFFF
      {"\xE2\x82", false},             // truncated
      {"\x80", false},                 // lone continuation
      {"\xFF", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.text), c.valid) << testing::PrintToString(c.text);
    // decode_utf8 must refuse exactly the texts that is_valid_utf8 refuses.
    EXPECT_EQ(decode_utf8(c.text).has_value(), c.valid);
  }
  EXPECT_EQ(decode_utf8("a€😀"), std::u32string(U"a€😀"));
}

TEST(Utf8, LossyReplacesMaximalSubparts) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // Replacement follows maximal subparts. A sequence with a valid start that is cut short is one
  // U+FFFD, while bytes that cannot continue their lead, such as 80 after F0 or A0 after ED, each
  // get their own replacement.
  const Case cases[] = {
      {"ok", "ok"},
      {"\xE2\x82" "A", "\uFFFD" "A"},                  // one truncated sequence
      {"\xF0\x80\x80", "\uFFFD\uFFFD\uFFFD"},          // F0 cannot be followed by 80
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},          // surrogate
      {"\xF4\x8F\xBF", "\uFFFD"},                      // truncated but well started
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.text), c.expected);
    // The input's length equals the repaired text's, so utf8_length counts each replaced subpart
    // as one.
    EXPECT_EQ(utf8_length(c.text), utf8_length(c.expected));
  }
}

TEST(Utf8, AppendEncodesAndReplacesNonCharacters) {
  EXPECT_EQ(utf8(U'A'), "A");
  EXPECT_EQ(utf8(0xE9), "é");
  EXPECT_EQ(utf8(0x20AC), "€");
  EXPECT_EQ(utf8(0x1F600), "😀");
  // Surrogate code points and values past U+10FFFF are encoded as U+FFFD.
  EXPECT_EQ(utf8(0xD800), "\uFFFD");
  EXPECT_EQ(utf8(0x110000), "\uFFFD");
}

TEST(TrimAsciiWhitespace, TrimsBothEnds) {
  // Spaces, tabs, CR and LF go from both ends only; the inner space stays.
  EXPECT_EQ(trim_ascii_whitespace(" \t a b \r\n"), "a b");
  EXPECT_EQ(trim_ascii_whitespace(" \n "), "");
  EXPECT_EQ(trim_ascii_whitespace(""), "");
  EXPECT_EQ(trim_ascii_whitespace("\u00A0x"), "\u00A0x");  // only ASCII whitespace
}

}  // namespace
}  // namespace kivo::base
