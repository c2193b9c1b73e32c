// Injection over the fake desktop: what reaches the desktop for each event, what the held record
// keeps, the physical-device guard, refusals at every step, the release pass and its order, and
// a monitor change between frames.
#include <gtest/gtest.h>

#include <vector>

#include "remote/capture_gate.h"
#include "remote/input_injection.h"
#include "support/fake_input_injector.h"
#include "support/fake_screen_capture.h"

namespace kivo::remote {
namespace {

using platform::KeyboardInput;
using platform::MouseInput;
using platform::SyntheticInput;

constexpr CaptureLayout layout{0, 0, 1920, 1080, 1280, 720};
constexpr std::string_view local_key = "A tecla já está pressionada localmente. Solte-a antes do controle remoto.";
constexpr std::string_view local_button = "O botão já está pressionado localmente. Solte-o antes do controle remoto.";

const PhysicalKey key_a{0x1E, 0, false};
const PhysicalKey key_b{0x30, 0, false};

SyntheticInput down(const PhysicalKey& key) { return key_input(key, true); }
SyntheticInput up(const PhysicalKey& key) { return key_input(key, false); }
SyntheticInput unicode(char16_t unit, bool down) {
  return KeyboardInput{0, static_cast<std::uint16_t>(unit), down ? 0x4u : 0x6u};
}

class InputInjection : public ::testing::Test {
 protected:
  void SetUp() override {
    // The held record lives for the process: start each test with nothing held.
    ASSERT_TRUE(inject_input_event(InputRelease{}, layout));
    ASSERT_EQ(held_input_now(), HeldInputView{});
    fakes.input.clear();
  }

  Result<void> inject(const InputEvent& event) { return inject_input_event(event, layout); }

  test_support::FakeCapturePlatform capture;
  test_support::FakeInputPlatform fakes;
};

TEST_F(InputInjection, MovesWheelsAndTypesAsTheRecordsSay) {
  ASSERT_TRUE(inject(InputMove{0.5, 1.0}));
  ASSERT_TRUE(inject(InputWheel{0}));
  ASSERT_TRUE(inject(InputWheel{120}));
  ASSERT_TRUE(inject(InputWheel{-240}));
  ASSERT_TRUE(inject(InputText{""}));
  ASSERT_TRUE(inject(InputText{"aç😀"}));
  const std::vector<SyntheticInput> expected = {
      MouseInput{32768, 65535, 0, 0xC001},
      MouseInput{0, 0, 120, 0x0800},
      MouseInput{0, 0, static_cast<std::uint32_t>(-240), 0x0800},
      unicode(u'a', true), unicode(u'a', false),
      unicode(u'\u00E7', true), unicode(u'\u00E7', false),
      unicode(0xD83D, true), unicode(0xD83D, false),
      unicode(0xDE00, true), unicode(0xDE00, false),
  };
  EXPECT_EQ(fakes.input.delivered(), expected);
  // Each text unit is one call of its two records.
  EXPECT_EQ(fakes.input.calls().size(), 3u + 4u);
}

TEST_F(InputInjection, KeysAndButtonsFollowTheHeldRecord) {
  struct Step {
    InputEvent event;
    std::vector<SyntheticInput> injected;
  };
  const Step steps[] = {
      {InputKey{"KeyA", false}, {}},                     // not held: nothing
      {InputKey{"KeyA", true}, {down(key_a)}},
      {InputKey{"KeyA", true}, {down(key_a)}},           // auto-repeat, still one entry
      {InputButton{"left", false}, {}},
      {InputButton{"left", true}, {MouseInput{0, 0, 0, 0x2}}},
      {InputButton{"left", true}, {}},                   // held: nothing
      {InputButton{"forward", true}, {MouseInput{0, 0, 2, 0x80}}},
      {InputKey{"KeyB", true}, {down(key_b)}},
      {InputKey{"KeyA", false}, {up(key_a)}},
      {InputButton{"left", false}, {MouseInput{0, 0, 0, 0x4}}},
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    fakes.input.clear();
    ASSERT_TRUE(inject(steps[i].event)) << i;
    EXPECT_EQ(fakes.input.delivered(), steps[i].injected) << i;
  }
  const HeldInputView held{{key_b}, {4}, {}, false};
  EXPECT_EQ(held_input_now(), held);
}

TEST_F(InputInjection, NeverPressesWhatTheCustomerHoldsDown) {
  fakes.input.press_key_locally(key_input(key_a, true), true);
  fakes.input.press_button_locally(0x02, true);
  auto key = inject(InputKey{"KeyA", true});
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().sentence(), local_key);
  auto button = inject(InputButton{"right", true});
  ASSERT_FALSE(button);
  EXPECT_EQ(button.error().sentence(), local_button);
  EXPECT_TRUE(fakes.input.calls().empty());
  // Pressed remotely first, then locally: not checked again.
  ASSERT_TRUE(inject(InputKey{"KeyB", true}));
  fakes.input.press_key_locally(key_input(key_b, true), true);
  ASSERT_TRUE(inject(InputKey{"KeyB", true}));
  EXPECT_EQ(fakes.input.delivered(), (std::vector<SyntheticInput>{down(key_b), down(key_b)}));
}

TEST_F(InputInjection, ARefusedPressIsNotHeldAndARefusedReleaseStays) {
  fakes.input.refuse_input(1);
  auto press = inject(InputKey{"KeyA", true});
  ASSERT_FALSE(press);
  EXPECT_EQ(press.error().sentence(), input_refused_sentence);
  EXPECT_EQ(held_input_now(), HeldInputView{});
  ASSERT_TRUE(inject(InputKey{"KeyA", true}));
  fakes.input.refuse_input(1);
  auto release = inject(InputKey{"KeyA", false});
  ASSERT_FALSE(release);
  EXPECT_EQ(held_input_now(), (HeldInputView{{key_a}, {}, {}, false}));
}

TEST_F(InputInjection, AHalfDeliveredTextUnitIsRetriedThenOwed) {
  // The key-up retried alone goes in: nothing owed, but the text stops.
  fakes.input.accept_one_of_two();
  auto first = inject(InputText{"ab"});
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().sentence(), input_refused_sentence);
  EXPECT_EQ(fakes.input.delivered(),
            (std::vector<SyntheticInput>{unicode(u'a', true), unicode(u'a', false)}));
  EXPECT_EQ(held_input_now(), HeldInputView{});
  // The retry refused too: the unit is owed, and the next input releases it first.
  fakes.input.clear();
  fakes.input.accept_one_of_two();
  fakes.input.refuse_input(3);
  ASSERT_FALSE(inject(InputText{"😀"}));
  EXPECT_EQ(held_input_now(), (HeldInputView{{}, {}, {char16_t{0xD83D}}, true}));
  fakes.input.clear();
  ASSERT_TRUE(inject(InputMove{0, 0}));
  EXPECT_EQ(fakes.input.delivered(),
            (std::vector<SyntheticInput>{unicode(0xD83D, false), MouseInput{0, 0, 0, 0xC001}}));
  EXPECT_EQ(held_input_now(), HeldInputView{});
}

TEST_F(InputInjection, ReleaseLetsGoLastFirstAndTriesEveryEntry) {
  for (const auto& event : std::vector<InputEvent>{InputKey{"KeyA", true}, InputButton{"left", true},
                                                   InputKey{"KeyB", true}, InputButton{"back", true}}) {
    ASSERT_TRUE(inject(event));
  }
  fakes.input.clear();
  fakes.input.refuse_input(1);  // KeyB's key-up
  auto released = inject(InputRelease{});
  ASSERT_FALSE(released);
  EXPECT_EQ(released.error().sentence(), input_refused_sentence);
  const std::vector<SyntheticInput> attempted = {up(key_b), up(key_a), MouseInput{0, 0, 1, 0x100},
                                                 MouseInput{0, 0, 0, 0x4}};
  std::vector<SyntheticInput> offered;
  for (const auto& call : fakes.input.calls()) {
    offered.insert(offered.end(), call.begin(), call.end());
  }
  EXPECT_EQ(offered, attempted);
  EXPECT_EQ(held_input_now(), (HeldInputView{{key_b}, {}, {}, true}));
  // While the release is still refused, nothing new reaches the desktop.
  fakes.input.clear();
  fakes.input.refuse_all(true);
  auto move = inject(InputMove{0.5, 0.5});
  ASSERT_FALSE(move);
  EXPECT_EQ(move.error().sentence(), input_refused_sentence);
  EXPECT_TRUE(fakes.input.delivered().empty());
  fakes.input.refuse_all(false);
  ASSERT_TRUE(inject(InputMove{0.5, 0.5}));
  EXPECT_EQ(fakes.input.delivered(),
            (std::vector<SyntheticInput>{up(key_b), MouseInput{32768, 32768, 0, 0xC001}}));
}

TEST_F(InputInjection, AMonitorChangeReleasesEverythingUntilTheNextFrame) {
  ASSERT_TRUE(inject(InputKey{"KeyA", true}));
  capture.capture.set_screen(platform::VirtualScreen{-1920, 0, 3840, 1080});
  fakes.input.clear();
  auto changed = inject(InputKey{"KeyB", true});
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().sentence(), monitors_changed_sentence);
  EXPECT_EQ(fakes.input.delivered(), (std::vector<SyntheticInput>{up(key_a)}));
  EXPECT_EQ(held_input_now(), HeldInputView{});
  // A release passes whatever the layout.
  EXPECT_TRUE(inject(InputRelease{}));
  const CaptureLayout next{-1920, 0, 3840, 1080, 1280, 360};
  fakes.input.clear();
  ASSERT_TRUE(inject_input_event(InputKey{"KeyB", true}, next));
  EXPECT_EQ(fakes.input.delivered(), (std::vector<SyntheticInput>{down(key_b)}));
}

TEST_F(InputInjection, TheGateAndTheDpiStepComeFirst) {
  ASSERT_TRUE(inject(InputKey{"KeyA", true}));
  fakes.input.clear();
  capture.probe.set({true, "WinSta0", true, "Winlogon", "Default"});  // locked
  auto locked = inject(InputRelease{});
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().sentence(), interactive_desktop_unavailable);
  release_held_input();
  EXPECT_TRUE(fakes.input.calls().empty());
  EXPECT_TRUE(held_input_now().release_needed);
  capture.probe.set({});
  capture.capture.fail_dpi(true);
  auto dpi = inject(InputMove{0, 0});
  ASSERT_FALSE(dpi);
  EXPECT_EQ(dpi.error().sentence(), "O Windows não confirmou o contexto de DPI da captura.");
  // The release pass owed ran before the DPI step.
  EXPECT_EQ(fakes.input.delivered(), (std::vector<SyntheticInput>{up(key_a)}));
  EXPECT_EQ(capture.probe.open_desktops(), 0);
  EXPECT_EQ(capture.capture.dpi_entered(), 0);
}

TEST_F(InputInjection, ReleasingNothingHeldClearsTheDebt) {
  release_held_input();
  EXPECT_EQ(held_input_now(), HeldInputView{});
  ASSERT_TRUE(inject(InputButton{"middle", true}));
  fakes.input.clear();
  release_held_input();
  EXPECT_EQ(fakes.input.delivered(), (std::vector<SyntheticInput>{MouseInput{0, 0, 0, 0x40}}));
  EXPECT_EQ(held_input_now(), HeldInputView{});
}

}  // namespace
}  // namespace kivo::remote
