// The interactive-desktop gate over the fake probe: its order, its case-blind names, and the input
// desktop released whenever the gate refuses after opening it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "remote/capture_gate.h"
#include "support/fake_screen_capture.h"

namespace kivo::remote {
namespace {

using test_support::DesktopFacts;
using test_support::FakeCapturePlatform;

// Names match only when they have the same length and each byte is equal or is an ASCII letter of
// the other case. '[' and '{' differ by the same 0x20 bit as 'A' and 'a' but are not letters, and
// bytes above 0x7F are compared as they stand.
TEST(ObjectNameIs, IgnoresAsciiCaseOnly) {
  struct Case {
    std::string_view name;
    std::string_view expected;
    bool same;
  };
  const Case cases[] = {
      {"WinSta0", "WinSta0", true},
      {"winsta0", "WinSta0", true},
      {"WINSTA0", "WinSta0", true},
      {"WinSta0 ", "WinSta0", false},  // one more character
      {"WinSta", "WinSta0", false},
      {"Default", "Default", true},
      {"dEFAULT", "Default", true},
      {"Winlogon", "Default", false},
      {"Screen-saver", "Default", false},
      {"", "Default", false},
      {"D\xC3\xA9" "fault", "Default", false},  // a non-ASCII letter is not folded
      {"Defaul\xC5\xA3", "Default", false},
      {"WinSta\xB0", "WinSta0", false},
      {"[insta0", "{insta0", false},  // only A-Z against a-z
  };
  for (const auto& c : cases) {
    EXPECT_EQ(object_name_is(c.name, c.expected), c.same) << c.name << " / " << c.expected;
  }
}

// Every fact holds, with the names in cases other than the expected ones. The result keeps the
// input desktop open until it is destroyed, and the probe is asked in the order session, station,
// open, input, thread.
TEST(InteractiveDesktopGate, PassesOnTheUserDesktopAndHoldsItOpen) {
  FakeCapturePlatform fakes;
  fakes.probe.set({true, "winsta0", true, "DEFAULT", "default"});
  {
    // The result is scoped to the braces so that leaving them destroys it, and that must close the
    // desktop.
    auto desktop = check_interactive_desktop();
    ASSERT_TRUE(desktop) << desktop.error().sentence();
    EXPECT_EQ(fakes.probe.open_desktops(), 1);
  }
  EXPECT_EQ(fakes.probe.open_desktops(), 0);
  EXPECT_EQ(fakes.probe.calls(),
            (std::vector<std::string>{"session", "station", "open", "input", "thread"}));
}

// Each row breaks one fact and lists the probe calls up to and including the failing one, so
// nothing after a failure is asked. A missing name fails like a wrong one. Rows that fail after
// "open" must still leave no desktop open.
TEST(InteractiveDesktopGate, RefusesAtTheFirstFailingFactAndReleasesTheDesktop) {
  struct Case {
    DesktopFacts facts;
    std::vector<std::string> asked;
  };
  const Case cases[] = {
      {{false, "WinSta0", true, "Default", "Default"}, {"session"}},
      {{true, "Service-0x0-3e7$", true, "Default", "Default"}, {"session", "station"}},
      {{true, std::nullopt, true, "Default", "Default"}, {"session", "station"}},
      {{true, "WinSta0x", true, "Default", "Default"}, {"session", "station"}},
      {{true, "WinSta0", false, "Default", "Default"}, {"session", "station", "open"}},
      {{true, "WinSta0", true, "Winlogon", "Default"}, {"session", "station", "open", "input"}},
      {{true, "WinSta0", true, std::nullopt, "Default"}, {"session", "station", "open", "input"}},
      {{true, "WinSta0", true, "Default", "Screen-saver"},
       {"session", "station", "open", "input", "thread"}},
      {{true, "WinSta0", true, "Default", std::nullopt},
       {"session", "station", "open", "input", "thread"}},
  };
  // One fake serves all rows, and clear_calls resets its log so that each check is compared on its
  // own.
  FakeCapturePlatform fakes;
  for (const auto& c : cases) {
    fakes.probe.set(c.facts);
    fakes.probe.clear_calls();
    auto desktop = check_interactive_desktop();
    ASSERT_FALSE(desktop) << c.asked.back();
    EXPECT_EQ(desktop.error().sentence(), interactive_desktop_unavailable);
    EXPECT_EQ(fakes.probe.calls(), c.asked);
    EXPECT_EQ(fakes.probe.open_desktops(), 0) << c.asked.back();
  }
}

// The installed platform copies the current one except for a null desktop probe. The gate must
// then refuse with the same sentence instead of calling through the probe.
TEST(InteractiveDesktopGate, RefusesWithoutAProbe) {
  FakeCapturePlatform fakes;
  platform::Platform without = platform::current();
  without.desktop_probe = nullptr;
  platform::install(without);
  auto desktop = check_interactive_desktop();
  ASSERT_FALSE(desktop);
  EXPECT_EQ(desktop.error().sentence(), interactive_desktop_unavailable);
}

}  // namespace
}  // namespace kivo::remote
