/*
 * Checks that split_windows_arguments breaks a Windows parameter string into arguments. Runs of
 * spaces and tabs separate arguments, quotes group them, and backslashes count only before a
 * quote, as the row comments spell out.
 */
#include "platform/linux/windows_command_line.h"

#include <gtest/gtest.h>

namespace kivo::platform {
namespace {

struct SplitCase {
  const char* parameters;
  std::vector<std::string> arguments;
};

class SplitWindowsArguments : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitWindowsArguments, ReadsAsTheSystemRuntimeDoes) {
  EXPECT_EQ(split_windows_arguments(GetParam().parameters), GetParam().arguments);
}

// Traced: in "a\\" b the two backslashes before the closing quote leave one, so the first argument
// is a\. In ab"c d"e f the quote opens mid-word and keeps its space, giving abc de. A quote still
// open at the end yields its text.
INSTANTIATE_TEST_SUITE_P(
    Table, SplitWindowsArguments,
    ::testing::Values(
        SplitCase{"", {}},
        SplitCase{"  \t ", {}},
        SplitCase{"-NoProfile -NonInteractive -EncodedCommand SQBmAA==",
                  {"-NoProfile", "-NonInteractive", "-EncodedCommand", "SQBmAA=="}},
        SplitCase{R"(/installtunnelservice "C:\Program Files\Kivo\vpn\kivo 1.conf")",
                  {"/installtunnelservice", R"(C:\Program Files\Kivo\vpn\kivo 1.conf)"}},
        SplitCase{"/uninstalltunnelservice kivo0", {"/uninstalltunnelservice", "kivo0"}},
        SplitCase{R"(a\\b c\d)", {R"(a\\b)", R"(c\d)"}},
        SplitCase{R"("a\\" b)", {R"(a\)", "b"}},       // 2n backslashes: n, quote toggles
        SplitCase{R"(a\"b c)", {R"(a"b)", "c"}},         // 2n+1: n and a literal quote
        SplitCase{R"("a""b" c)", {R"(a"b)", "c"}},       // "" inside quotes
        SplitCase{R"("" x)", {"", "x"}},                  // an empty argument
        SplitCase{R"(ab"c d"e f)", {"abc de", "f"}},
        SplitCase{R"("unterminated arg)", {"unterminated arg"}}));

}  // namespace
}  // namespace kivo::platform
