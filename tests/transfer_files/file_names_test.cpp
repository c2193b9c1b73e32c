// The rules of a FileMeta list, as a table of names and lists.
#include "transfer/file_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivo::transfer {
namespace {

// One table row: a name and whether both checks below accept it.
struct NameCase {
  std::string name;
  bool accepted;
};

// Reserved device names are refused in any case, with or without an extension and with superscript
// digits, while COM0, LPT0, CONSOLE, AUXILIARY and COM10 pass; a no-break space inside a name
// passes, but not at either end.
TEST(FileNames, NameRules) {
  const std::vector<NameCase> cases = {
      {"a.txt", true},
      {"CON", false},
      {"con.txt", false},
      {"Lpt9.log", false},
      {"CONOUT$", false},
      {"clock$.x", false},
      {"COM\u00B9.txt", false},
      {"lpt\u00B3", false},
      {"COM0", true},
      {"LPT0.txt", true},
      {"CONSOLE.txt", true},
      {"AUXILIARY", true},
      {"COM10", true},
      {"a.txt.", false},
      {".", false},
      {"..", false},
      {".hidden", true},
      {" a.txt", false},
      {"a.txt ", false},
      {"a\u00A0", false},
      {"\u3000a", false},
      {"a b.txt", true},
      {"a|b", false},
      {"a/b", false},
      {"a\\b", false},
      {"a:b", false},
      {"a*b", false},
      {"a?b", false},
      {"a\"b", false},
      {"a<b", false},
      {"a>b", false},
      {std::string("a\0b", 3), false},
      {"a\tb", false},
      {"a\x7f", false},
      {"a\u0085b", false},
      {"a\u009fb", false},
      {"a\u00a0b", true},
      {"\xff\xfe", false},
      {"", false},
      {std::string(240, 'x'), true},
      {std::string(241, 'x'), false},
      {std::string(238, 'x') + "\u00e9", true},  // a 2-byte character counts 2: 240 bytes
      {std::string(239, 'x') + "\u00e9", false},
      {"relatório final.pdf", true},
  };
  // Each name is checked alone and as a one-entry list of 1 byte; a refused list must carry the
  // list-names sentence.
  for (const auto& c : cases) {
    EXPECT_EQ(is_acceptable_file_name(c.name), c.accepted) << c.name;
    const std::vector<FileMeta> list = {{c.name, 1}};
    const auto checked = check_file_metas(list);
    EXPECT_EQ(checked.has_value(), c.accepted) << c.name;
    if (!c.accepted) {
      EXPECT_EQ(checked.error().sentence(), file_names_sentence) << c.name;
    }
  }
}

// Distinct names f0, f1, … each announcing the same byte count.
std::vector<FileMeta> numbered(std::size_t count, std::uint64_t bytes) {
  std::vector<FileMeta> list;
  for (std::size_t i = 0; i < count; ++i) list.push_back({"f" + std::to_string(i), bytes});
  return list;
}

TEST(FileNames, ListRules) {
  EXPECT_EQ(check_file_metas({}).error().sentence(), file_count_sentence);
  // An accepted list yields its total bytes, 64 × 2 = 128; 64 entries is the most allowed.
  EXPECT_EQ(*check_file_metas(numbered(64, 2)), 128u);
  EXPECT_EQ(check_file_metas(numbered(65, 0)).error().sentence(), file_count_sentence);

  const std::vector<FileMeta> repeated = {{"a.txt", 1}, {"A.TXT", 1}};
  EXPECT_EQ(check_file_metas(repeated).error().sentence(), file_names_sentence);
  // Duplicates are found case-insensitively beyond ASCII: ÉTÉ and été clash.
  const std::vector<FileMeta> accented = {{"ÉTÉ.txt", 1}, {"été.txt", 1}};
  EXPECT_EQ(check_file_metas(accented).error().sentence(), file_names_sentence);

  // The size limit is inclusive: exactly max_transfer_bytes passes, one byte more fails.
  const std::vector<FileMeta> exact = {{"a", max_transfer_bytes - 1}, {"b", 1}};
  EXPECT_EQ(*check_file_metas(exact), max_transfer_bytes);
  const std::vector<FileMeta> over = {{"a", max_transfer_bytes}, {"b", 1}};
  EXPECT_EQ(check_file_metas(over).error().sentence(), transfer_size_sentence);
  // UINT64_MAX + 2 would wrap to 1 in 64-bit arithmetic, yet the list is still refused.
  const std::vector<FileMeta> wraps = {{"a", UINT64_MAX}, {"b", 2}};
  EXPECT_EQ(check_file_metas(wraps).error().sentence(), transfer_size_sentence);

  // Entry by entry: the first broken rule in list order decides.
  const std::vector<FileMeta> size_first = {{"a", UINT64_MAX}, {"CON", 1}};
  // a alone already exceeds the limit, so the size error comes before CON's name is looked at.
  EXPECT_EQ(check_file_metas(size_first).error().sentence(), transfer_size_sentence);
  const std::vector<FileMeta> name_first = {{"CON", UINT64_MAX}, {"a", 1}};
  // CON's name is refused before its size is counted.
  EXPECT_EQ(check_file_metas(name_first).error().sentence(), file_names_sentence);
}

}  // namespace
}  // namespace kivo::transfer
