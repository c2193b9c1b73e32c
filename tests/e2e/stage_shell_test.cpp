// What the stage hands to "sh -c" reaches the shell as the very text: every character a shell
// treats specially, in a word and in a path written to, in a folder whose name has them too.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "child.h"
#include "stage.h"
#include "support/whole_file.h"

namespace kivo::e2e {
namespace {

namespace fs = std::filesystem;

TEST(StageShell, QuotedWordsReachTheShellWhole) {
  const fs::path folder = fs::path(KIVO_E2E_EVIDENCE) / "shell's \"quoting\" $HOME";
  fs::remove_all(folder);
  fs::create_directories(folder);
  const std::string texts[] = {
      "plain",       "two words",   "it's",         "\"double\"", "'",
      "$HOME ${X}",  "`id` $(id)",  "back\\slash",  "a\nnewline", "-n",
      "*",           "a;b|c&d>e",   "",             "'\\''",      "\t tab",
  };
  int n = 0;
  for (const std::string& text : texts) {
    const fs::path out = folder / ("out " + std::to_string(n++) + "'s");
    const int status = run_command(
        {"sh", "-c", "printf %s " + shell_quoted(text) + " >" + shell_quoted(out.string())},
        folder / "sh.log");
    EXPECT_EQ(status, 0) << text;
    EXPECT_EQ(test::whole_file(out), text);
  }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace kivo::e2e
