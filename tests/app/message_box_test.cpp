// Message boxes without a display go to standard error.
#include <cstdlib>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/linux/message_box_gtk.h"

namespace kivo::platform {
namespace {

// With neither DISPLAY nor WAYLAND_DISPLAY set, each box becomes one "title: text" line on the
// given stream and answers closed, whatever its buttons or icon.
TEST(MessageBoxTest, WithoutADisplayTheBoxIsWrittenToStandardError) {
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  std::ostringstream err;
  // The stream given at construction receives this text instead of the real standard error.
  GtkMessageBoxes boxes(err);
  EXPECT_EQ(boxes.show({.title = "Kivo USB 0.2 — permissão do Windows",
                        .text = "A pasta do executável Kivo está indisponível.",
                        .icon = MessageIcon::information,
                        .buttons = MessageButtons::ok}),
            MessageAnswer::closed);
  EXPECT_EQ(boxes.show({.title = "Kivo — inicialização",
                        .text = "Tente novamente.",
                        .icon = MessageIcon::error,
                        .buttons = MessageButtons::retry_cancel}),
            MessageAnswer::closed);
  EXPECT_EQ(err.str(),
            "Kivo USB 0.2 — permissão do Windows: A pasta do executável Kivo está indisponível.\n"
            "Kivo — inicialização: Tente novamente.\n");
}

}  // namespace
}  // namespace kivo::platform
