// The command-line switches: whole-argument matching and the precedence of the diagnostic modes.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/switches.h"

namespace kivo::app {
namespace {

using Args = std::vector<std::string>;

// Each case pairs an argument list with the mode diagnostic_mode must return. The rows with
// several switches show that their order does not matter, and that update outranks report and
// report outranks environment; for example, "--diagnose --diagnose-update --diagnose-report" gives
// update.
TEST(SwitchesTest, DiagnosticModesFollowTheirPrecedence) {
  struct Case {
    Args args;
    DiagnosticMode mode;
  };
  const Case cases[] = {
      {{"kivo"}, DiagnosticMode::none},
      {{"kivo", "--diagnose"}, DiagnosticMode::environment},
      {{"kivo", "--diagnose-report"}, DiagnosticMode::report},
      {{"kivo", "--diagnose-update"}, DiagnosticMode::update},
      {{"kivo", "--diagnose", "--diagnose-report"}, DiagnosticMode::report},
      {{"kivo", "--diagnose-report", "--diagnose"}, DiagnosticMode::report},
      {{"kivo", "--diagnose", "--diagnose-update", "--diagnose-report"}, DiagnosticMode::update},
      // The program path is scanned too.
      {{"--diagnose"}, DiagnosticMode::environment},
  };
  for (const auto& c : cases) {
    // PrintToString adds the row's arguments to any failure message, so the failing case can be
    // identified.
    EXPECT_EQ(diagnostic_mode(c.args), c.mode) << testing::PrintToString(c.args);
  }
}

TEST(SwitchesTest, OnlyAWholeArgumentEqualToTheTextIsASwitch) {
  // Near-misses that must all leave diagnostic_mode at none: a changed case, a missing or extra
  // character, surrounding whitespace or newline, a single dash, and "=value" forms.
  const Args not_switches[] = {
      {"kivo", "--diagnose=1"}, {"kivo", "--Diagnose"},   {"kivo", "--DIAGNOSE"},
      {"kivo", "--diagnose "},  {"kivo", " --diagnose"},  {"kivo", "--diagnos"},
      {"kivo", "-diagnose"},    {"kivo", "--diagnosex"},  {"kivo", "--diagnose-updates"},
      {"kivo", "diagnose"},     {"kivo", "--diagnose\n"}, {"kivo", "--diagnose-report=yes"},
  };
  for (const auto& args : not_switches) {
    EXPECT_EQ(diagnostic_mode(args), DiagnosticMode::none) << testing::PrintToString(args);
  }
  // The resident and remove-saved-access checks follow the same whole-argument rule, and the
  // switch may sit at any position, the first included.
  EXPECT_FALSE(has_resident_switch(Args{"kivo", "--resident=1", "--Resident"}));
  EXPECT_TRUE(has_resident_switch(Args{"kivo", "x", "--resident"}));
  EXPECT_FALSE(has_remove_saved_access_switch(Args{"kivo", "--remove-saved-access=1"}));
  EXPECT_TRUE(has_remove_saved_access_switch(Args{"--remove-saved-access", "kivo"}));
}

TEST(SwitchesTest, ArgumentsKeepTheProgramPathFirst) {
  // The array ends with a null pointer as a real argv does. arguments_of receives a count of 2 and
  // must copy exactly those two entries, argv[0] included.
  const char* argv[] = {"/opt/kivo/kivo-tecnico", "--diagnose", nullptr};
  EXPECT_EQ(arguments_of(2, argv), (Args{"/opt/kivo/kivo-tecnico", "--diagnose"}));
}

}  // namespace
}  // namespace kivo::app
