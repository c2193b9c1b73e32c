// A remote attendance as its users go through it: the technician creates a remote code, the
// customer joins (typing the code is the consent), the technician opens the viewer and sees the
// customer's screen, a click there moves the customer's pointer to the matching pixel, typed text
// reaches a window on the customer's screen, a text that window copies arrives on the technician's
// clipboard, a privacy request shows its refusal, and closing the viewer ends the attendance on
// both sides. The three channels reach the customer's computer through its tunnel interface.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

#include "remote/channel_kind.h"
#include "remote/privacy_cover.h"
#include "stage.h"
#include "steps.h"
#include "support/whole_file.h"

namespace kivo::e2e {
namespace {

// The customer's screen (1920 x 1080) is painted in four quadrants of known colours.
struct Quadrant {
  int x, y;                 // a point inside it, away from the windows
  int red, green, blue;
};
const Quadrant quadrants[] = {
    {200, 200, 0xd0, 0x20, 0x20},
    {1700, 200, 0x20, 0xc0, 0x20},
    {1700, 1000, 0xe0, 0xc0, 0x20},
};

// The viewer's picture of the customer's screen, shown.
const std::string viewer_image = "const img = document.querySelector('#remote-viewer img');";

// The viewport point that shows the customer's pixel (x, y): the picture keeps the screen's
// proportions inside its box and may be scaled down from 1920 x 1080.
std::pair<int, int> viewer_point(WebDriver& viewer, int x, int y) {
  const auto point = viewer.execute(
      viewer_image +
          "const r = img.getBoundingClientRect();"
          "const s = Math.min(r.width / img.naturalWidth, r.height / img.naturalHeight);"
          "const left = r.left + (r.width - img.naturalWidth * s) / 2;"
          "const top = r.top + (r.height - img.naturalHeight * s) / 2;"
          "return [Math.round(left + arguments[0] * img.naturalWidth / 1920 * s),"
          "        Math.round(top + arguments[1] * img.naturalHeight / 1080 * s)];",
      {x, y});
  return {point[0].get<int>(), point[1].get<int>()};
}

// The characters xev's window received, in order.
std::string typed_into(const std::filesystem::path& log) {
  const std::string text = test::whole_file(log);
  const std::regex key("KeyPress event[\\s\\S]*?XLookupString gives 1 bytes: \\(\\w+\\) \"(.)\"");
  std::string typed;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), key); it != std::sregex_iterator();
       ++it) {
    typed += (*it)[1].str();
  }
  return typed;
}

TEST(WholeAttendance, RemoteFromCodeToClosingTheViewer) {
  Stage stage("remote");
  Side& customer_side = stage.customer();
  const std::string pattern = stage.evidence_file("pattern.png").string();
  ASSERT_EQ(stage.run_on(customer_side,
                         {"convert", "-size", "1920x1080", "xc:#d02020", "-fill", "#20c020",
                          "-draw", "rectangle 960,0 1919,539", "-fill", "#2040e0", "-draw",
                          "rectangle 0,540 959,1079", "-fill", "#e0c020", "-draw",
                          "rectangle 960,540 1919,1079", pattern}),
            0);
  // display answers 1 even when it painted the root window; the frames step shows the pattern.
  stage.run_on(customer_side, {"display", "-window", "root", pattern});
  // A window on the customer's screen that records the keys it receives and, on Ctrl+C, copies
  // a text as an application would.
  const std::string copied = "Kivo 05C6:9008 ✓";
  const std::string record_keys =
      "xev -geometry 400x200+40+840 -event keyboard | while IFS= read -r line; do"
      "  printf '%s\\n' \"$line\" >> " + shell_quoted(stage.evidence_file("xev.log").string()) + ";"
      "  case \"$line\" in *'(03)'*) printf '%s' " + shell_quoted(copied) +
      " | xclip -selection clipboard;; esac;"
      "done";
  auto keys = stage.start_on(customer_side, {"sh", "-c", record_keys}, "keys.log");

  stage.step("start", [&] { stage.start_editions(); });
  sign_in(stage);
  WebDriver& technician = *stage.technician().driver;
  WebDriver& customer = *stage.customer().driver;
  std::string code;
  stage.step("remote-code", [&] {
    click_enabled(technician, ".mode-button[data-view=remote]", kPageWait);
    click_enabled(technician, "#generate-remote-code", kPageWait);
    code = text_matching(technician, "#remote-code", "^[0-9 ]{5,}$", kPageWait);
    code.erase(std::remove(code.begin(), code.end(), ' '), code.end());
  });
  stage.step("customer-joins", [&] {
    wait_for_element(customer, "#connection-code", kPageWait);
    customer.type("#connection-code", code);
    customer.click("#connect-button");
    text_matching(customer, "#remote-consent-label", ".", kTunnelWait);
  });
  std::string viewer_handle;
  stage.step("viewer-opens", [&] {
    viewer_handle = open_viewer(stage);
    technician.switch_to(viewer_handle);
    technician.wait_for("frames in the viewer",
                        viewer_image + "return !!img && !img.hidden && img.naturalWidth > 0;",
                        kTunnelWait);
  });
  stage.step("frames", [&] {
    for (const Quadrant& q : quadrants) {
      const auto pixel = technician.wait_for(
          "the pattern at " + std::to_string(q.x) + "," + std::to_string(q.y),
          viewer_image +
              "const c = document.createElement('canvas');"
              "c.width = img.naturalWidth; c.height = img.naturalHeight;"
              "const g = c.getContext('2d'); g.drawImage(img, 0, 0);"
              "const d = g.getImageData(Math.round(arguments[0] * c.width / 1920),"
              "                         Math.round(arguments[1] * c.height / 1080), 1, 1).data;"
              "const near = (a, b) => Math.abs(a - b) < 40;"
              "return near(d[0], arguments[2]) && near(d[1], arguments[3]) &&"
              "       near(d[2], arguments[4]) ? [d[0], d[1], d[2]] : null;",
          {q.x, q.y, q.red, q.green, q.blue}, kPageWait);
      (void)pixel;
    }
    // The customer's screen says so too, whatever its own start met before the tunnel was up.
    text_matching(customer, "#remote-status", "^Tela e controle remoto ativos\\.$", kPageWait);
  });
  stage.step("click-moves-pointer", [&] {
    const int x = 1500;
    const int y = 300;
    const auto [vx, vy] = viewer_point(technician, x, y);
    // The first click takes control of the screen; the second one is the customer's click.
    technician.click_at(vx, vy);
    technician.click_at(vx, vy);
    std::string location;
    wait_until("the customer's pointer at " + std::to_string(x) + "," + std::to_string(y),
               kPageWait, [&] {
                 const auto log = stage.evidence_file("pointer.log");
                 std::filesystem::remove(log);
                 stage.run_on(customer_side, {"sh", "-c",
                                              "xdotool getmouselocation --shell > " +
                                                  shell_quoted(log.string())});
                 location = test::whole_file(log);
                 std::smatch found;
                 // One pixel of the viewer spans up to 1920 / its width pixels of the screen.
                 return std::regex_search(location, found, std::regex("X=(\\d+)\\nY=(\\d+)")) &&
                        std::abs(std::stoi(found[1]) - x) <= 3 &&
                        std::abs(std::stoi(found[2]) - y) <= 3;
               });
  });
  stage.step("typing", [&] {
    const auto [vx, vy] = viewer_point(technician, 240, 940);
    technician.click_at(vx, vy);
    technician.press_keys("kivo");
    wait_until("\"kivo\" in the customer's window", kPageWait,
               [&] { return typed_into(stage.evidence_file("xev.log")) == "kivo"; });
  });
  stage.step("clipboard-copied", [&] {
    // Copying asks the customer's focused window to copy (Ctrl+C) and brings what it copied over.
    click_enabled(technician, "#remote-copy", kPageWait);
    wait_until("the copied text on the technician's clipboard", kPageWait, [&] {
      const auto file = stage.evidence_file("clipboard.txt");
      std::filesystem::remove(file);
      stage.run_on(stage.technician(),
                   {"sh", "-c",
                    "timeout 5 xclip -o -selection clipboard > " + shell_quoted(file.string())});
      return test::whole_file(file) == copied;
    });
  });
  stage.step("channels-through-the-tunnel", [&] {
    for (const int port : {remote::video_port, remote::control_port, remote::data_port}) {
      EXPECT_GE(stage.customer_tunnel_packets(port), 1u) << port;
    }
  });
  stage.step("privacy-refused", [&] {
    click_enabled(technician, "#stream-privacy", kPageWait);
    // X11 cannot keep a window out of the capture: the cover is refused, in the viewer's error.
    text_matching(technician, "#remote-error",
                  "^" + std::string(remote::cover_not_excluded_sentence) + "$", kPageWait);
  });
  stage.step("viewer-closes", [&] {
    click_enabled(technician, "#remote-close", kPageWait);
    wait_until("the viewer gone", kPageWait,
               [&] { return technician.window_handles().size() == 1; });
    technician.switch_to(stage.technician().main_window);
    wait_for_element(customer, "#connection-code", kTunnelWait);
    text_matching(technician, "#remote-status", "^Crie um código para o Cliente entrar\\.$",
                  kTunnelWait);
  });
  stage.step("nothing-left", [&] {
    wait_for_tunnels(stage, 0, kTunnelWait);
  });
  keys.reset();
  stage.stop_all();
  EXPECT_EQ(Stage::namespace_processes(), std::vector<std::string>{});
  EXPECT_EQ(stage.tunnel_leftovers(), std::vector<std::string>{});
}

}  // namespace
}  // namespace kivo::e2e
