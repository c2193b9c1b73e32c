// A whole capture over the fake display: the frame's pixels and layout, each step's failure and
// its sentence, everything taken released on every path, and a desktop or monitor change while
// the picture was taken.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "remote/capture_gate.h"
#include "remote/capture_screen.h"
#include "frame_pixels.h"
#include "support/fake_screen_capture.h"

namespace kivo::remote {
namespace {

using platform::GrabFault;
using platform::VirtualScreen;
using test_support::FakeCapturePlatform;

class CaptureScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    fakes.capture.set_screen(VirtualScreen{-640, 0, 640, 480});
    fakes.capture.set_desktop(640, 480, 0x202020);
    fakes.capture.fill(10, 20, 100, 50, 0xFF8000);
    fakes.capture.fill(320, 240, 320, 240, 0x0040FF);
  }

  // Nothing taken by a capture outlives it.
  void expect_all_released() {
    EXPECT_EQ(fakes.probe.open_desktops(), 0);
    EXPECT_EQ(fakes.capture.dpi_entered(), 0);
  }

  FakeCapturePlatform fakes;
};

TEST_F(CaptureScreen, UnscaledFrameIsTheDesktopExactly) {
  auto frame = capture_screen(1920, 1080);
  ASSERT_TRUE(frame) << frame.error().sentence();
  EXPECT_EQ(frame->layout, (CaptureLayout{-640, 0, 640, 480, 640, 480}));
  // The grab itself, in the display's own 32-bit order: nothing converted it.
  ASSERT_EQ(frame->pixels.width, 640u);
  ASSERT_EQ(frame->pixels.height, 480u);
  EXPECT_EQ(frame->pixels.order, PixelOrder::bgrx);
  EXPECT_TRUE(frame->pixels.complete());
  EXPECT_TRUE(frame->rgb.empty());
  EXPECT_EQ(pixel(*frame, 0, 0), 0x202020u);
  EXPECT_EQ(pixel(*frame, 10, 20), 0xFF8000u);
  EXPECT_EQ(pixel(*frame, 109, 69), 0xFF8000u);
  EXPECT_EQ(pixel(*frame, 110, 69), 0x202020u);
  EXPECT_EQ(pixel(*frame, 639, 479), 0x0040FFu);
  EXPECT_EQ(pixel(*frame, 319, 239), 0x202020u);
  expect_all_released();
}

TEST_F(CaptureScreen, ScaledFrameAveragesIntoTheBox) {
  fakes.capture.set_pixel_format({2, false, 0xF800, 0x07E0, 0x001F});
  auto frame = capture_screen(320, 240);
  ASSERT_TRUE(frame) << frame.error().sentence();
  EXPECT_EQ(frame->layout, (CaptureLayout{-640, 0, 640, 480, 320, 240}));
  ASSERT_EQ(frame->rgb.size(), 320u * 240 * 3);
  EXPECT_EQ(frame->pixels.order, PixelOrder::rgb);
  // 5-6-5 holds 0x20 and 0x40 only approximately.
  auto near = [&](std::uint32_t x, std::uint32_t y, std::uint32_t expected) {
    EXPECT_TRUE(colour_near(pixel(*frame, x, y), expected, 5)) << x << "," << y;
  };
  near(0, 0, 0x202020);
  near(5, 10, 0xFF8000);
  near(54, 34, 0xFF8000);
  near(160, 120, 0x0040FF);
  near(319, 239, 0x0040FF);
  expect_all_released();
}

TEST_F(CaptureScreen, DrawsTheCursorScaledWithTheFrame) {
  platform::CursorImage cursor;
  cursor.x = -640 + 200;  // desktop coordinates: 200 pixels into the virtual screen
  cursor.y = 300;
  cursor.hotspot_x = 4;
  cursor.hotspot_y = 2;
  cursor.width = 16;
  cursor.height = 16;
  cursor.pixels.assign(256, 0xFF00FF00);
  fakes.capture.set_cursor(cursor);
  auto full = capture_screen(640, 480);
  ASSERT_TRUE(full);
  EXPECT_EQ(pixel(*full, 196, 298), 0x00FF00u);
  EXPECT_EQ(pixel(*full, 211, 313), 0x00FF00u);
  EXPECT_EQ(pixel(*full, 212, 313), 0x202020u);
  EXPECT_EQ(pixel(*full, 195, 298), 0x202020u);
  auto half = capture_screen(320, 240);
  ASSERT_TRUE(half);
  EXPECT_EQ(pixel(*half, 98, 149), 0x00FF00u);
  EXPECT_EQ(pixel(*half, 105, 156), 0x00FF00u);
  EXPECT_EQ(pixel(*half, 106, 156), 0x202020u);
  cursor.showing = false;
  fakes.capture.set_cursor(cursor);
  auto hidden = capture_screen(640, 480);
  ASSERT_TRUE(hidden);
  EXPECT_EQ(pixel(*hidden, 196, 298), 0x202020u);
}

TEST(CaptureScreenSteps, EachFailingStepGivesItsSentenceAndReleasesEverything) {
  struct Case {
    std::function<void(FakeCapturePlatform&)> arrange;
    std::string_view sentence;
  };
  const Case cases[] = {
      {[](auto& f) { f.probe.set({true, "WinSta0", true, "Winlogon", "Default"}); },
       interactive_desktop_unavailable},
      {[](auto& f) { f.capture.fail_dpi(true); },
       "O Windows não confirmou o contexto de DPI da captura."},
      {[](auto& f) { f.capture.set_screen(std::nullopt); },
       "O Windows não retornou uma área de trabalho capturável."},
      {[](auto& f) { f.capture.set_screen(VirtualScreen{2147483000, 0, 1920, 1080}); },
       "A disposição dos monitores excedeu o limite de captura."},
      {[](auto& f) { f.capture.fail_grab(GrabFault::display_unavailable); },
       "O Windows não disponibilizou a tela para captura."},
      {[](auto& f) { f.capture.fail_grab(GrabFault::no_frame_memory); },
       "Não foi possível reservar o quadro de captura."},
      {[](auto& f) { f.capture.fail_grab(GrabFault::copy_failed); },
       "A captura da área de trabalho falhou. Confirme a tela desbloqueada e tente novamente."},
      {[](auto& f) { f.capture.grab_short(true); },
       "O Windows não retornou um quadro completo da tela."},
      {[](auto& f) { f.capture.set_pixel_format({4, false, 0, 0xFF00, 0xFF}); },
       "O Windows não retornou um quadro completo da tela."},
  };
  for (const auto& c : cases) {
    FakeCapturePlatform fakes;
    fakes.capture.set_screen(VirtualScreen{0, 0, 64, 48});
    c.arrange(fakes);
    auto frame = capture_screen(1920, 1080);
    ASSERT_FALSE(frame) << c.sentence;
    EXPECT_EQ(frame.error().sentence(), c.sentence);
    EXPECT_EQ(fakes.probe.open_desktops(), 0) << c.sentence;
    EXPECT_EQ(fakes.capture.dpi_entered(), 0) << c.sentence;
  }
}

TEST_F(CaptureScreen, GateAndGeometryAreAskedAgainAfterThePicture) {
  fakes.probe.clear_calls();
  ASSERT_TRUE(capture_screen(640, 480));
  const std::vector<std::string> gate = {"session", "station", "open", "input", "thread"};
  std::vector<std::string> twice = gate;
  twice.insert(twice.end(), gate.begin(), gate.end());
  EXPECT_EQ(fakes.probe.calls(), twice);
  EXPECT_EQ(fakes.capture.grabs(), 1);
}

TEST(CaptureScreenSteps, ChangesWhileThePictureIsTakenFailTheCapture) {
  struct Case {
    std::function<void(FakeCapturePlatform&)> change;
    std::string_view sentence;
  };
  constexpr std::string_view changed =
      "A disposição dos monitores mudou durante a captura. Atualize a tela remota.";
  const Case cases[] = {
      {[](auto& f) { f.capture.set_screen(VirtualScreen{-640, 0, 1280, 480}); }, changed},
      {[](auto& f) { f.capture.set_screen(VirtualScreen{0, 0, 640, 480}); }, changed},  // moved
      {[](auto& f) { f.capture.set_screen(VirtualScreen{-640, 0, 640, 481}); }, changed},
      {[](auto& f) { f.capture.set_screen(std::nullopt); },
       "O Windows não retornou uma área de trabalho capturável."},
      {[](auto& f) { f.probe.set({true, "WinSta0", true, "Winlogon", "Default"}); },
       interactive_desktop_unavailable},  // locked in between
      {[](auto& f) { f.probe.set({false, "WinSta0", true, "Default", "Default"}); },
       interactive_desktop_unavailable},
  };
  for (const auto& c : cases) {
    FakeCapturePlatform fakes;
    fakes.capture.set_screen(VirtualScreen{-640, 0, 640, 480});
    fakes.capture.after_grab([&] { c.change(fakes); });
    auto frame = capture_screen(640, 480);
    ASSERT_FALSE(frame) << c.sentence;
    EXPECT_EQ(frame.error().sentence(), c.sentence);
    EXPECT_EQ(fakes.probe.open_desktops(), 0);
    EXPECT_EQ(fakes.capture.dpi_entered(), 0);
  }
}

TEST_F(CaptureScreen, ASecondFrameOfTheSameDesktopIsIdentical) {
  auto first = capture_screen(400, 300);
  auto second = capture_screen(400, 300);
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_EQ(first->layout, second->layout);
  EXPECT_EQ(all_pixels(*first), all_pixels(*second));
}

}  // namespace
}  // namespace kivo::remote
