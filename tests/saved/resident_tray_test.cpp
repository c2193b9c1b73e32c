// The resident icon over the fake notification area on the manual clock: the start's report and
// its 3 s limit, the requests (the last one wins), the area leaving and coming back, the close.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "saved/resident_tray.h"
#include "saved/tray_signals.h"
#include "support/fake_tray.h"
#include "support/temp_platform.h"

namespace kivo::saved {
namespace {

using test_support::FakeTray;

constexpr std::string_view failure = "Não foi possível criar o ícone do Cliente na bandeja do Windows.";

class ResidentTray : public ::testing::Test {
 protected:
  ResidentTray() {
    platform::current().tray = &tray_;
    tray_command.store(tray_none);
    tray_icon_present.store(false);
  }
  ~ResidentTray() override {
    tray_command.store(tray_none);
    tray_icon_present.store(false);
  }

  base::ManualClock& clock() { return platform_.manual_clock(); }

  test_support::TempPlatform platform_{test_support::TestClock::manual};
  FakeTray tray_;
};

TEST_F(ResidentTray, StartReportTable) {
  struct Case {
    FakeTray::Report report;
    bool ok;
    bool present;
  };
  for (const Case c : {Case{FakeTray::Report::present, true, true},
                       Case{FakeTray::Report::absent, false, false},
                       Case{FakeTray::Report::never, false, false}}) {
    tray_.report = c.report;
    tray_icon_present.store(false);
    const auto before = clock().now();
    const auto started = start_resident_tray(clock());
    EXPECT_EQ(started.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(started.error().sentence(), failure);
    }
    EXPECT_EQ(tray_icon_present.load(), c.present);
    // Only a missing report is waited for, and 3 s at the most.
    const auto waited = clock().now() - before;
    EXPECT_EQ(waited >= std::chrono::seconds(3), c.report == FakeTray::Report::never);
    EXPECT_LE(waited, std::chrono::milliseconds(3010));
  }
}

TEST_F(ResidentTray, TipMenuAndRequests) {
  ASSERT_TRUE(start_resident_tray(clock()));
  EXPECT_EQ(tray_.description.tip, "Vimbo Cliente — Abrir ou encerrar acesso");
  ASSERT_EQ(tray_.description.menu.size(), 4u);
  EXPECT_EQ(tray_.description.menu[0].text, "Abrir Vimbo");
  EXPECT_EQ(tray_.description.menu[1].id, 2u);
  EXPECT_EQ(tray_.description.menu[1].text, "Encerrar atendimento");
  EXPECT_EQ(tray_.description.menu[2].id, 0u);
  EXPECT_EQ(tray_.description.menu[3].id, 3u);
  EXPECT_EQ(tray_.description.menu[3].text, "Sair e ficar indisponível");

  tray_.click();
  EXPECT_EQ(tray_command.exchange(tray_none), tray_show_main_window);
  // Stored before the watcher took the previous one, the last choice wins.
  tray_.choose(2);
  tray_.choose(3);
  EXPECT_EQ(tray_command.exchange(tray_none), tray_end_session_and_exit);
  tray_.choose(7);
  EXPECT_EQ(tray_command.load(), tray_none);
}

TEST_F(ResidentTray, PresenceFollowsTheAreaLeavingAndComingBack) {
  ASSERT_TRUE(start_resident_tray(clock()));
  tray_.restart_area(false);
  EXPECT_FALSE(tray_icon_present.load());
  tray_.restart_area(true);
  EXPECT_TRUE(tray_icon_present.load());
}

TEST_F(ResidentTray, CloseWaitsAtMost300Milliseconds) {
  ASSERT_TRUE(start_resident_tray(clock()));
  close_resident_tray(clock());
  EXPECT_FALSE(tray_icon_present.load());
  EXPECT_EQ(tray_.closes, 1);

  // An icon that does not go: the wait ends after 300 ms in steps of 5 ms.
  tray_icon_present.store(true);
  tray_.shown = false;
  const auto before = clock().now();
  close_resident_tray(clock());
  EXPECT_EQ(clock().now() - before, std::chrono::milliseconds(300));
  EXPECT_TRUE(tray_icon_present.load());
}

}  // namespace
}  // namespace kivo::saved
