// Key names to scan codes or virtual keys, button names, the pointer's mapping and the rules each
// kind of input passes before it reaches the desktop.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "remote/input_checks.h"
#include "remote/input_keys.h"

namespace kivo::remote {
namespace {

TEST(KeyScanCode, MapsTheCodeNamesOfTheTable) {
  struct Case {
    std::string_view code;
    std::optional<PhysicalKey> key;
  };
  const Case cases[] = {
      {"Escape", PhysicalKey{0x01, 0, false}},
      {"Digit1", PhysicalKey{0x02, 0, false}},
      {"Digit0", PhysicalKey{0x0B, 0, false}},
      {"KeyQ", PhysicalKey{0x10, 0, false}},
      {"KeyA", PhysicalKey{0x1E, 0, false}},
      {"KeyM", PhysicalKey{0x32, 0, false}},
      {"Backquote", PhysicalKey{0x29, 0, false}},
      {"CapsLock", PhysicalKey{0x3A, 0, false}},
      {"NumLock", PhysicalKey{0x45, 0, true}},
      {"NumpadDecimal", PhysicalKey{0x53, 0, false}},
      {"IntlBackslash", PhysicalKey{0x56, 0, false}},
      {"NumpadEnter", PhysicalKey{0x1C, 0, true}},
      {"Enter", PhysicalKey{0x1C, 0, false}},
      {"AltRight", PhysicalKey{0x38, 0, true}},
      {"Delete", PhysicalKey{0x53, 0, true}},
      {"ContextMenu", PhysicalKey{0x5D, 0, true}},
      {"PrintScreen", PhysicalKey{0, 0x2C, false}},
      {"Pause", PhysicalKey{0, 0x13, false}},
      {"F1", PhysicalKey{0x3B, 0, false}},
      {"F10", PhysicalKey{0x44, 0, false}},
      {"F11", PhysicalKey{0x57, 0, false}},
      {"F12", PhysicalKey{0x58, 0, false}},
      {"F13", PhysicalKey{0, 0x7C, false}},
      {"F24", PhysicalKey{0, 0x87, false}},
      {"F0", std::nullopt},
      {"F25", std::nullopt},
      {"F01", std::nullopt},
      {"F+1", std::nullopt},
      {"F1 ", std::nullopt},
      {"f1", std::nullopt},
      {"F", std::nullopt},
      {"F100", std::nullopt},
      {"keya", std::nullopt},
      {"KeyA ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(key_scan_code(c.code), c.key) << c.code;
  }
}

TEST(KeyInput, SetsTheFlagsOfTheKey) {
  EXPECT_EQ(key_input({0x1C, 0, true}, true), (platform::KeyboardInput{0, 0x1C, 0x9}));
  EXPECT_EQ(key_input({0x1C, 0, true}, false), (platform::KeyboardInput{0, 0x1C, 0xB}));
  EXPECT_EQ(key_input({0x29, 0, false}, true), (platform::KeyboardInput{0, 0x29, 0x8}));
  EXPECT_EQ(key_input({0, 0x2C, false}, true), (platform::KeyboardInput{0x2C, 0, 0x0}));
  EXPECT_EQ(key_input({0, 0x2C, false}, false), (platform::KeyboardInput{0x2C, 0, 0x2}));
}

TEST(MouseButtonIndex, KnowsTheFiveLowerCaseNames) {
  EXPECT_EQ(mouse_button_index("left"), 0);
  EXPECT_EQ(mouse_button_index("right"), 1);
  EXPECT_EQ(mouse_button_index("middle"), 2);
  EXPECT_EQ(mouse_button_index("back"), 3);
  EXPECT_EQ(mouse_button_index("forward"), 4);
  EXPECT_EQ(mouse_button_index("Left"), std::nullopt);
  EXPECT_EQ(mouse_button_index("wheel"), std::nullopt);
  EXPECT_EQ(button_input(3, true), (platform::MouseInput{0, 0, 1, 0x80}));
  EXPECT_EQ(button_input(4, false), (platform::MouseInput{0, 0, 2, 0x100}));
  EXPECT_EQ(button_input(1, false), (platform::MouseInput{0, 0, 0, 0x10}));
}

constexpr CaptureLayout layout{0, 0, 1920, 1080, 1280, 720};

TEST(MapPointerPosition, NormalisesOverTheWholeDesktop) {
  struct Case {
    double x, y;
    std::optional<AbsolutePosition> position;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {0.5, 1.0, AbsolutePosition{32768, 65535}},
      {0, 0, AbsolutePosition{0, 0}},
      {1, 1, AbsolutePosition{65535, 65535}},
      {-0.0, 0.25, AbsolutePosition{0, 16384}},
      {1.0000001, 0.5, std::nullopt},
      {0.5, -0.0001, std::nullopt},
      {nan, 0.5, std::nullopt},
      {0.5, inf, std::nullopt},
  };
  for (const auto& c : cases) {
    auto mapped = map_pointer_position(c.x, c.y, layout);
    if (c.position) {
      ASSERT_TRUE(mapped) << c.x << "," << c.y;
      EXPECT_EQ(*mapped, *c.position) << c.x << "," << c.y;
    } else {
      ASSERT_FALSE(mapped) << c.x << "," << c.y;
      EXPECT_EQ(mapped.error().sentence(), invalid_pointer_sentence);
    }
  }
  EXPECT_FALSE(map_pointer_position(0.5, 0.5, CaptureLayout{0, 0, 0, 1080, 1280, 720}));
}

TEST(CheckInputForLayout, AppliesEachKindsRuleThenTheLayout) {
  const CaptureLayout unusable{2147483000, 0, 1920, 1080, 1280, 720};
  constexpr std::string_view text_sentence =
      "O texto recebido excedeu o limite ou contém controles inválidos.";
  struct Case {
    InputEvent event;
    CaptureLayout layout;
    std::optional<std::string_view> sentence;
  };
  const Case cases[] = {
      {InputWheel{1200}, layout, std::nullopt},
      {InputWheel{-1200}, layout, std::nullopt},
      {InputWheel{1201}, layout, "O deslocamento da roda excedeu o limite."},
      {InputWheel{-1201}, unusable, "O deslocamento da roda excedeu o limite."},
      {InputWheel{0}, unusable, invalid_layout_sentence},
      {InputButton{"left", true}, layout, std::nullopt},
      {InputButton{"LEFT", true}, unusable, "Botão de mouse não suportado."},
      {InputButton{"right", false}, unusable, invalid_layout_sentence},
      {InputKey{"KeyA", true}, layout, std::nullopt},
      {InputKey{"KeyÁ", true}, layout, "Tecla física não suportada."},
      {InputKey{"KeyA", false}, unusable, invalid_layout_sentence},
      {InputText{""}, layout, std::nullopt},
      {InputText{std::string(1024, 'a')}, layout, std::nullopt},
      {InputText{std::string(1025, 'a')}, layout, text_sentence},
      {InputText{"a\tb"}, layout, text_sentence},
      {InputText{"linha\n"}, layout, text_sentence},
      {InputText{"a\x7F"}, layout, text_sentence},
      {InputText{"a\xC2\x85"}, layout, text_sentence},  // U+0085
      {InputText{"\xC2\xA0 ç 😀"}, layout, std::nullopt},
      {InputText{"\xFF"}, layout, text_sentence},
      {InputText{"ok"}, unusable, invalid_layout_sentence},
      {InputMove{0.5, 0.5}, unusable, invalid_pointer_sentence},
      {InputMove{2, 0.5}, layout, invalid_pointer_sentence},
      {InputRelease{}, CaptureLayout{}, std::nullopt},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto checked = check_input_for_layout(cases[i].event, cases[i].layout);
    if (cases[i].sentence) {
      ASSERT_FALSE(checked) << i;
      EXPECT_EQ(checked.error().sentence(), *cases[i].sentence) << i;
    } else {
      EXPECT_TRUE(checked) << i << ": " << checked.error().sentence();
    }
  }
}

TEST(Utf16Units, SplitsCharactersBeyondTheBasicPlane) {
  EXPECT_EQ(utf16_units("aç"), (std::u16string{u'a', u'\u00E7'}));
  EXPECT_EQ(utf16_units("😀"), (std::u16string{char16_t{0xD83D}, char16_t{0xDE00}}));
  EXPECT_EQ(utf16_units(""), std::u16string{});
}

}  // namespace
}  // namespace kivo::remote
