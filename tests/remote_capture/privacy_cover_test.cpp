// The privacy cover over the fake display: the probe's geometry and colour rule, a verified start,
// every refusal leaving no window, the hotkey's local end, display changes, a lost desktop, and
// the bounded waits for a slow start and a stuck thread (on the manual clock).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/manual_clock.h"
#include "remote/capture_gate.h"
#include "remote/privacy_cover.h"
#include "remote/privacy_cover_rules.h"
#include "remote/privacy_cover_signal.h"
#include "support/fake_privacy_screen.h"
#include "support/fake_screen_capture.h"

namespace kivo::remote {
namespace {

using platform::CoverEvent;
using platform::CoverRect;

// The refusal that every set_privacy_cover(true) returns after a local end, for as long as
// privacy_cover_ended_locally stays true.
constexpr std::string_view ended_locally_sentence =
    "O atendimento foi encerrado localmente. Aguarde a confirmação antes de ativar a privacidade "
    "novamente.";

// The probe is always 300 by 120. On these cases its inset from the primary screen's corner is 24
// on 1920×1080, shrinks to the spare room (310×130 leaves 10 each way), and is 0 at exactly
// 300×120. A screen narrower or shorter than the probe gives no probe at all.
TEST(ProbeRect, SitsInTheTopLeftCornerOfThePrimaryScreen) {
  EXPECT_EQ(probe_rect(1920, 1080), (CoverRect{24, 24, 300, 120}));
  EXPECT_EQ(probe_rect(310, 130), (CoverRect{10, 10, 300, 120}));
  EXPECT_EQ(probe_rect(300, 120), (CoverRect{0, 0, 300, 120}));
  EXPECT_EQ(probe_rect(299, 1080), std::nullopt);
  EXPECT_EQ(probe_rect(1920, 119), std::nullopt);
  // Three points on the probe's diagonal. For the rectangle at (24,24), 300×120, the first is 16
  // in from the top-left (40,40) and the last 16 in from the bottom-right (308,128). The middle is
  // their midpoint: (40+308)/2 = 174 and (40+128)/2 = 84.
  const auto points = probe_points(*probe_rect(1920, 1080));
  EXPECT_EQ(points[0], (std::pair{40, 40}));
  EXPECT_EQ(points[1], (std::pair{174, 84}));
  EXPECT_EQ(points[2], (std::pair{308, 128}));
}

// Each of the three colour bytes may differ by up to 2 either way. 0x72 and 0x6E match 0x70, but
// 0x73 does not. Likewise 0x1F matches 0x21, but 0x1E does not.
TEST(ColourMatches, AllowsTwoStepsInEachByte) {
  EXPECT_TRUE(colour_matches(0x705221, 0x705221));
  EXPECT_TRUE(colour_matches(0x72541F, 0x705221));
  EXPECT_TRUE(colour_matches(0x6E5023, 0x705221));
  EXPECT_FALSE(colour_matches(0x735221, 0x705221));
  EXPECT_FALSE(colour_matches(0x705521, 0x705221));
  EXPECT_FALSE(colour_matches(0x70521E, 0x705221));
  // A top byte of 0xFF against 0x00 fails in both orders, while a top byte of 1 against 0 still
  // matches below.
  EXPECT_FALSE(colour_matches(0xFFFFFFFF, 0x00FFFFFF));
  EXPECT_FALSE(colour_matches(0x00FFFFFF, 0xFFFFFFFF));
  EXPECT_TRUE(colour_matches(0x01705221, 0x705221));  // the fourth byte is not a colour
}

// Waits in real time for what the cover thread does on its own.
template <class Condition>
bool eventually(Condition condition) {
  // Polls up to 1000 times, 5 ms apart, which is about five seconds of real time. The final call
  // reports the state after the last sleep.
  for (int i = 0; i < 1000 && !condition(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

class PrivacyCover : public ::testing::Test {
 protected:
  // The cover thread sets this global flag on a local end. Clearing it around each test keeps one
  // test's local end from refusing the next test's start.
  void SetUp() override { privacy_cover_ended_locally = false; }
  // Releases a held start or a stuck thread first, so hide_privacy_cover can finish and the thread
  // can close its display before the next test.
  void TearDown() override {
    screen().hold_start(false);
    screen().stick(false);
    hide_privacy_cover();
    EXPECT_TRUE(eventually([&] { return screen().displays_open() == 0; }));
    privacy_cover_ended_locally = false;
  }

  test_support::FakePrivacyScreen& screen() { return cover.screen; }

  // Supplies capture.probe, the desktop answer that the cover consults before it opens any
  // display.
  test_support::FakeCapturePlatform capture;
  test_support::FakePrivacyPlatform cover;
};

// A verified start covers the whole virtual screen with one surviving window. A second on and an
// off with no cover both succeed without opening anything more.
TEST_F(PrivacyCover, StartsOnlyAfterTheProbeAndCoversTheVirtualScreen) {
  ASSERT_TRUE(set_privacy_cover(true));
  EXPECT_TRUE(cover_active());
  EXPECT_EQ(screen().cover_rect(), (CoverRect{0, 0, 1920, 1080}));
  EXPECT_EQ(screen().windows_alive(), 1);  // the probes are gone
  // On already: nothing new starts.
  ASSERT_TRUE(set_privacy_cover(true));
  EXPECT_EQ(screen().displays_open(), 1);
  ASSERT_TRUE(set_privacy_cover(false));
  EXPECT_FALSE(cover_active());
  EXPECT_EQ(screen().windows_alive(), 0);
  // An off that was asked for is not a local end.
  EXPECT_FALSE(privacy_cover_ended_locally);
  EXPECT_TRUE(set_privacy_cover(false));  // without a cover
}

// Each case breaks one answer from the fake display. The start must fail with that case's
// sentence, close its display, leave no window and record no local end. Five different probe
// failures share the not-excluded sentence.
TEST_F(PrivacyCover, EveryRefusedStartLeavesNoWindow) {
  struct Case {
    void (*change)(test_support::FakeCoverAnswers&);
    std::string_view sentence;
  };
  const Case cases[] = {
      {[](auto& a) { a.affinity_sticks = false; }, cover_not_excluded_sentence},  // as on X11
      {[](auto& a) { a.exclusion_ignored = true; }, cover_not_excluded_sentence},
      {[](auto& a) { a.colour_offset = 3; }, cover_not_excluded_sentence},
      {[](auto& a) { a.primary = {0, 0, 299, 1080}; }, cover_not_excluded_sentence},
      {[](auto& a) { a.flush = false; }, cover_not_excluded_sentence},
      {[](auto& a) { a.composition = false; },
       "A privacidade exige a área de trabalho desbloqueada. Conclua avisos de UAC localmente e "
       "tente novamente."},
      {[](auto& a) { a.dpi = false; }, "O Windows não confirmou o DPI da tela de privacidade."},
      {[](auto& a) { a.instance = false; }, "Não foi possível preparar a janela de privacidade."},
      {[](auto& a) { a.window_class = false; }, "Não foi possível registrar a janela de privacidade."},
      {[](auto& a) { a.create = false; }, "Não foi possível criar a janela de privacidade."},
      {[](auto& a) { a.layering = false; }, "O Windows não confirmou a cobertura de privacidade."},
      {[](auto& a) { a.place = false; }, "O Windows não conseguiu cobrir todos os monitores."},
      {[](auto& a) { a.virtual_screen = CoverRect{0, 0, 0, 1080}; },
       "O Windows não confirmou os limites de todos os monitores."},
      {[](auto& a) { a.hotkey = false; },
       "O atalho local Ctrl+Shift+F11 está indisponível. A privacidade não foi ativada."},
      {[](auto& a) { a.timer = false; },
       "O Windows não confirmou a supervisão da tela de privacidade."},
  };
  for (const auto& c : cases) {
    // Answers are fresh for each case, so only the one changed field differs from the defaults.
    test_support::FakeCoverAnswers answers;
    c.change(answers);
    screen().set(answers);
    auto started = set_privacy_cover(true);
    ASSERT_FALSE(started) << c.sentence;
    EXPECT_EQ(started.error().sentence(), c.sentence);
    EXPECT_FALSE(cover_active());
    EXPECT_TRUE(eventually([&] { return screen().displays_open() == 0; })) << c.sentence;
    EXPECT_EQ(screen().windows_alive(), 0) << c.sentence;
    EXPECT_FALSE(privacy_cover_ended_locally) << c.sentence;
  }
  // An offset of 2 lies within colour_matches' two-step tolerance, so the probe passes, where 3
  // above was refused.
  screen().set({.colour_offset = 2});
  EXPECT_TRUE(set_privacy_cover(true));
}

TEST_F(PrivacyCover, TheDesktopIsAskedFirst) {
  // With the capture probe answering a Winlogon desktop, the start is refused before any display
  // is opened.
  capture.probe.set({true, "WinSta0", true, "Winlogon", "Default"});
  auto started = set_privacy_cover(true);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().sentence(),
            "A privacidade exige a área de trabalho desbloqueada. Conclua avisos de UAC localmente "
            "e tente novamente.");
  EXPECT_EQ(screen().displays_open(), 0);
}

// The hotkey ends the cover from its own thread, sets the flag and closes the window. Starts stay
// refused, and being refused does not clear the flag, which is why there are two tries.
TEST_F(PrivacyCover, TheHotkeyEndsTheAttendanceUntilTheFlagIsTaken) {
  ASSERT_TRUE(set_privacy_cover(true));
  screen().post(CoverEvent::hotkey);
  ASSERT_TRUE(eventually([] { return !cover_active(); }));
  EXPECT_TRUE(eventually([] { return privacy_cover_ended_locally.load(); }));
  EXPECT_TRUE(eventually([&] { return screen().windows_alive() == 0; }));
  for (int i = 0; i < 2; ++i) {
    auto refused = set_privacy_cover(true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().sentence(), ended_locally_sentence);
  }
  // exchange both checks that the flag was set and takes it back to false, after which a start
  // succeeds again.
  EXPECT_TRUE(privacy_cover_ended_locally.exchange(false));
  EXPECT_TRUE(set_privacy_cover(true));
}

// A close event that the code did not ask for counts as a local end.
TEST_F(PrivacyCover, ACloseRequestNotAskedForEndsLocally) {
  ASSERT_TRUE(set_privacy_cover(true));
  screen().post(CoverEvent::close);
  ASSERT_TRUE(eventually([] { return privacy_cover_ended_locally.load(); }));
  EXPECT_TRUE(eventually([] { return !cover_active(); }));
}

TEST_F(PrivacyCover, FollowsDisplayChangesOrEndsLocally) {
  ASSERT_TRUE(set_privacy_cover(true));
  // The new virtual screen reaches left of the primary, so its left edge is negative; the cover
  // follows it.
  screen().set({.virtual_screen = CoverRect{-1920, 0, 3840, 1200}});
  screen().post(CoverEvent::display_change);
  ASSERT_TRUE(eventually([&] { return screen().cover_rect() == CoverRect{-1920, 0, 3840, 1200}; }));
  EXPECT_TRUE(cover_active());
  // Here the right edge, 2147483000 + 3840, passes the largest 32-bit signed value, and the next
  // timer tick ends the cover locally.
  screen().set({.virtual_screen = CoverRect{2147483000, 0, 3840, 1200}});
  screen().post(CoverEvent::timer);
  ASSERT_TRUE(eventually([] { return privacy_cover_ended_locally.load(); }));
  EXPECT_TRUE(eventually([] { return !cover_active(); }));
}

TEST_F(PrivacyCover, ALostDesktopEndsTheCoverAtTheNextTick) {
  ASSERT_TRUE(set_privacy_cover(true));
  // Two ticks pass with the desktop unchanged. The tick after the probe's first answer turns false
  // ends the cover.
  screen().post(CoverEvent::timer);
  screen().post(CoverEvent::timer);
  capture.probe.set({false, "WinSta0", true, "Default", "Default"});
  screen().post(CoverEvent::timer);
  ASSERT_TRUE(eventually([] { return privacy_cover_ended_locally.load(); }));
  EXPECT_TRUE(eventually([&] { return screen().windows_alive() == 0; }));
}

TEST_F(PrivacyCover, ABrokenLoopEndsLocally) {
  ASSERT_TRUE(set_privacy_cover(true));
  // A failed message loop also ends the cover locally.
  screen().post(CoverEvent::loop_failed);
  ASSERT_TRUE(eventually([] { return privacy_cover_ended_locally.load(); }));
  EXPECT_TRUE(eventually([] { return !cover_active(); }));
}

// The manual clock or the system's, switched by a flag: the cover thread reads the installed
// platform at any moment, so the test never installs another one while a thread may run.
class SwitchedClock final : public base::Clock {
 public:
  explicit SwitchedClock(base::ManualClock& manual) : manual_(manual) {}
  void use_manual(bool manual) { use_manual_ = manual; }

  base::MonoTime now() const override { return clock().now(); }
  std::chrono::system_clock::time_point wall_now() const override { return clock().wall_now(); }
  void sleep_for(base::Duration d) override { clock().sleep_for(d); }

 private:
  // The clock is chosen on every call, so a switch reaches the cover thread on its next read.
  // use_manual_ is atomic because the test flips it while that thread reads it.
  base::Clock& clock() const { return use_manual_ ? manual_ : base::system_clock(); }

  base::ManualClock& manual_;
  std::atomic<bool> use_manual_{false};
};

// The 5 s and 2 s waits run on the manual clock; a start that should succeed runs in real time
// (its probe takes real time, which the manual clock would not wait for).
class PrivacyCoverWaits : public PrivacyCover {
 protected:
  // Installs a copy of the current platform with only the clock swapped, once and before any
  // thread starts.
  void SetUp() override {
    PrivacyCover::SetUp();
    previous_ = platform::current();
    platform::Platform installed = previous_;
    installed.clock = &switched_;
    platform::install(installed);
  }
  void TearDown() override {
    // Switches back to real time before the base TearDown, whose waits would otherwise sit on a
    // manual clock that nothing advances. The old platform is restored only after the thread is
    // gone.
    switched_.use_manual(false);
    PrivacyCover::TearDown();
    platform::install(previous_);
  }
  void use_manual_clock(bool manual) { switched_.use_manual(manual); }

  base::ManualClock clock_;
  SwitchedClock switched_{clock_};
  platform::Platform previous_;
};

TEST_F(PrivacyCoverWaits, ASlowStartRunsOutAndIsCancelledQuietly) {
  // With the start held, both waits run out on the manual clock: 5 s for the start, then 2 s for
  // the thread, so at least 7 s pass in all.
  use_manual_clock(true);
  screen().hold_start(true);
  const auto before = clock_.now();
  auto started = set_privacy_cover(true);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().sentence(),
            "O Windows não concluiu a ativação da privacidade. Tente novamente.");
  EXPECT_GE(clock_.now() - before, std::chrono::seconds(5 + 2));
  // The thread goes on once the display answers, sees the stop and ends without a window.
  screen().hold_start(false);
  EXPECT_TRUE(eventually([&] { return screen().displays_open() == 0; }));
  EXPECT_EQ(screen().windows_alive(), 0);
  EXPECT_FALSE(cover_active());
  EXPECT_FALSE(privacy_cover_ended_locally);
  // The slot's ended thread is cleared by the next start.
  use_manual_clock(false);
  EXPECT_TRUE(set_privacy_cover(true));
}

TEST_F(PrivacyCoverWaits, AStuckThreadIsWaitedForTwoSecondsAtATime) {
  // With the thread stuck, the stop gives up after its wait, reports that the cover is still
  // ending and leaves it active. A start meanwhile is refused. Once unstuck, the thread ends
  // itself and a second stop succeeds.
  ASSERT_TRUE(set_privacy_cover(true));
  use_manual_clock(true);
  screen().stick(true);
  auto stopped = set_privacy_cover(false);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().sentence(), "A tela de privacidade ainda está sendo encerrada.");
  EXPECT_TRUE(cover_active());
  auto again = set_privacy_cover(true);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().sentence(), "Aguarde o encerramento da privacidade anterior.");
  screen().stick(false);
  EXPECT_TRUE(eventually([] { return !cover_active(); }));
  EXPECT_TRUE(set_privacy_cover(false));
  EXPECT_FALSE(privacy_cover_ended_locally);  // it was asked to stop
}

}  // namespace
}  // namespace kivo::remote
