/*
 * Checks the text the PowerShell helpers build. Each of five single-quote characters, the ASCII
 * apostrophe and four typographic ones, is doubled, and nothing else changes. A small reader
 * models how a single-quoted literal ends, to show that an escaped value inside quotes cannot end
 * its literal early. Two fixed strings are pinned as well: the hardening prefix that comes before
 * each script and the loader that reads the script from standard input.
 */
#include "core/powershell_script.h"

#include <gtest/gtest.h>

#include <string>

namespace kivo::core {
namespace {

// One escaping case: a readable name, the raw text, and the text expected after escaping.
struct EscapeCase {
  const char* name;
  std::string input;
  std::string expected;
};

class EscapeQuotes : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeQuotes, DoublesEverySingleQuoteCharacterOnly) {
  EXPECT_EQ(escape_powershell_quotes(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EscapeQuotes,
    ::testing::Values(
        EscapeCase{"apostrophe", "d'água", "d''água"},
        EscapeCase{"left_single", "a\u2018b", "a\u2018\u2018b"},
        EscapeCase{"right_single", "a\u2019b", "a\u2019\u2019b"},
        EscapeCase{"low_9", "a\u201Ab", "a\u201A\u201Ab"},
        EscapeCase{"high_reversed_9", "a\u201Bb", "a\u201B\u201Bb"},
        EscapeCase{"all_five_in_a_row", "'\u2018\u2019\u201A\u201B",
                   "''\u2018\u2018\u2019\u2019\u201A\u201A\u201B\u201B"},
        EscapeCase{"already_doubled", "''", "''''"},
        // Double quotes, back ticks, dollar signs and the neighbours of the quote characters
        // (U+201C, U+2017) are not single quotes.
        EscapeCase{"others_unchanged", "\"`$x\u201C\u2017;", "\"`$x\u201C\u2017;"},
        EscapeCase{"empty", "", ""},
        EscapeCase{"invalid_utf8_kept", std::string("\xE2\x80", 2) + "'",
                   std::string("\xE2\x80", 2) + "''"}),
    [](const auto& test) { return std::string(test.param.name); });

// Reads a single-quoted PowerShell literal the way PowerShell does: it ends at the first single
// quote character that is not doubled. Gives the literal's value and what follows it.
std::pair<std::string, std::string> read_literal(const std::string& text) {
  // The same five characters the escaping doubles; any of them can open, end or double inside a
  // literal.
  static const std::string quotes[] = {"'", "\u2018", "\u2019", "\u201A", "\u201B"};
  // Returns the byte length of the quote character at i, or 0 when none starts there.
  auto quote_at = [&](std::size_t i) -> std::size_t {
    for (const auto& q : quotes) {
      if (text.compare(i, q.size(), q) == 0) return q.size();
    }
    return 0;
  };
  std::string value;
  // Skips the opening quote, whichever of the five it is.
  std::size_t i = quote_at(0);
  while (i < text.size()) {
    // Two quote characters in a row, of the same kind or not, stand for one quote in the value,
    // and the first one is kept; for 'a''b';x the value is a'b.
    if (const std::size_t q = quote_at(i)) {
      if (const std::size_t q2 = quote_at(i + q)) {
        value += text.substr(i, q);
        i += q + q2;
        continue;
      }
      // A quote that is not doubled ends the literal; what comes after it is returned as the rest.
      return {value, text.substr(i + q)};
    }
    value += text[i++];
  }
  // No closing quote: the whole text is the value and nothing follows.
  return {value, ""};
}

TEST(EscapeQuotes, AValueCannotEndItsLiteralEarly) {
  // The value holds a right single quote and then a command; without escaping, that quote would
  // end the literal and the command would run.
  const std::string value = "x\u2019;Remove-Item C:\\ -Recurse;'";
  const auto [read, rest] = read_literal("'" + escape_powershell_quotes(value) + "';Next");
  EXPECT_EQ(rest, ";Next");
  EXPECT_EQ(read, value);
}

TEST(HardeningPrefix, PinsModulesAndClearsHooksBeforeTheScript) {
  // The prefix pins PSModulePath to the Modules folder beside powershell.exe, then clears three
  // startup variables and sets two profiling switches to '0', all before the script.
  const auto prefix =
      powershell_hardening_prefix("/w/Windows/System32/WindowsPowerShell/v1.0/powershell.exe");
  ASSERT_TRUE(prefix);
  EXPECT_EQ(*prefix,
            "$env:PSModulePath='/w/Windows/System32/WindowsPowerShell/v1.0/Modules';"
            "$env:DOTNET_STARTUP_HOOKS=$null;$env:DOTNET_ADDITIONAL_DEPS=$null;"
            "$env:DOTNET_SHARED_STORE=$null;$env:CORECLR_ENABLE_PROFILING='0';"
            "$env:COR_ENABLE_PROFILING='0';");
}

TEST(HardeningPrefix, EscapesQuotesInTheModulesPath) {
  const auto prefix = powershell_hardening_prefix("/o'brien/v1.0/powershell.exe");
  ASSERT_TRUE(prefix);
  // An apostrophe in the path is doubled, so the quoted path cannot end early.
  EXPECT_TRUE(prefix->starts_with("$env:PSModulePath='/o''brien/v1.0/Modules';"));
}

TEST(HardeningPrefix, NoFolderGivesNothing) {
  // A bare file name has no folder to take Modules from, so no prefix is given.
  EXPECT_FALSE(powershell_hardening_prefix("powershell.exe"));
}

TEST(StdinLoader, IsTheFixedOneArgumentLoader) {
  // The loader reads all of standard input as UTF-8 without a byte-order mark and runs it as one
  // script block, with errors set to stop.
  EXPECT_EQ(powershell_stdin_loader.size(), 261U);
  EXPECT_EQ(powershell_stdin_loader,
            "$ErrorActionPreference='Stop';[Console]::OutputEncoding=[Text.UTF8Encoding]::new("
            "$false);$reader=[IO.StreamReader]::new([Console]::OpenStandardInput(),[Text."
            "UTF8Encoding]::new($false));$code=$reader.ReadToEnd();$reader.Dispose();& "
            "([scriptblock]::Create($code))");
}

}  // namespace
}  // namespace kivo::core
