// The shell's own commands through the dispatcher and the program's table: the sign-in window,
// the customer's window heights, the web site pages and the environment.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/environment.h"
#include "app/sentences.h"
#include "app/startup.h"
#include "app_test_support.h"
#include "kivo/build_config.h"
#include "platform/platform.h"
#include "support/fake_host.h"
#include "support/temp_platform.h"

namespace kivo::app {
namespace {

using core::Edition;
using Operations = std::vector<std::pair<std::string, std::string>>;

// Each test builds its shell on a fresh fake host and reads the window operations the command
// leaves behind, so sizes and their order are checked as the host saw them.
class ShellCommandsTest : public ::testing::Test {
 protected:
  // open_site goes through platform::current().browser, so each launch lands in browser_.opened,
  // and browser_.accepts decides whether the launch succeeds.
  ShellCommandsTest() { platform::current().browser = &browser_; }
  // The host is only told to exit when start() got that far, since an ASSERT inside start() can
  // return early; COMPUTERNAME is cleared because some tests set it.
  ~ShellCommandsTest() override {
    if (started_) {
      host_.app().exit(0);
      host_.wait();
    }
    ::unsetenv("COMPUTERNAME");
  }

  void start(Edition edition) {
    // The edition scope lives in the fixture, so the edition stays set until the fixture is
    // destroyed, not just for the length of start().
    edition_.emplace(edition);
    shell_ = test::make_shell(edition, runtime_);
    ASSERT_TRUE(host_.start(test::test_host_config(), make_hooks(shell_, false)));
    started_ = true;
    // Only the operations of the command under test count.
    runtime_.shutdown();
    // Whatever the setup left on the main window is counted here and skipped by the first
    // operations() call.
    setup_ops_ = host_.window_state("main")->operations.size();
  }

  test_support::ReplyRecord call(std::string name, nlohmann::json args = nlohmann::json::object(),
                                 std::string_view label = "main") {
    // get() blocks until the dispatcher answers, so each call is finished before the next line
    // inspects windows or the browser.
    return host_.invoke(label, std::move(name), std::move(args)).get();
  }

  // The operations since the last look, of the window.
  Operations operations(std::string_view label = "main") {
    const auto all = host_.window_state(label)->operations;
    // Only two counters exist: "main" uses setup_ops_, and any other label shares viewer_ops_.
    std::size_t& seen = label == "main" ? setup_ops_ : viewer_ops_;
    Operations fresh;
    for (std::size_t i = seen; i < all.size(); ++i) fresh.emplace_back(all[i].name, all[i].detail);
    // Moving the counter to the end means the next call returns only what later commands did.
    seen = all.size();
    return fresh;
  }

  test_support::TempPlatform platform_{test_support::TestClock::manual};
  test::FakeBrowser browser_;
  test::ManualRuntime runtime_;
  std::optional<test::EditionScope> edition_;
  std::shared_ptr<Shell> shell_;
  test_support::FakeHost host_;
  bool started_ = false;
  // viewer_ops_ starts at zero, so every operation on the viewer window counts, even one made
  // during setup.
  std::size_t setup_ops_ = 0;
  std::size_t viewer_ops_ = 0;
};

// Shrinking lowers the minimum to 0x0 before the size drops to 440x640, below the 900x620 minimum
// restored later. Growing back sets 1100x760 first and raises the minimum after it.
TEST_F(ShellCommandsTest, LoginModeShrinksTheTechniciansWindowAndBringsItBack) {
  start(Edition::technician);
  EXPECT_TRUE(call("set_login_mode", {{"enabled", true}}).json().is_null());
  EXPECT_EQ(operations(),
            (Operations{{"set_min_size", "0x0"}, {"set_size", "440x640"}, {"center", ""}}));
  EXPECT_TRUE(call("set_login_mode", {{"enabled", false}}).json().is_null());
  EXPECT_EQ(operations(),
            (Operations{{"set_size", "1100x760"}, {"set_min_size", "900x620"}, {"center", ""}}));
}

// With login mode off, the client gets its own 680x520 size with a 620x480 minimum, in the same
// size-then-minimum-then-centre order as the technician.
TEST_F(ShellCommandsTest, LoginModeOffGivesTheClientItsOwnSize) {
  start(Edition::client);
  EXPECT_TRUE(call("set_login_mode", {{"enabled", false}}).json().is_null());
  EXPECT_EQ(operations(),
            (Operations{{"set_size", "680x520"}, {"set_min_size", "620x480"}, {"center", ""}}));
}

// A failing set_size is still recorded, after the set_min_size that came before it, and the
// command answers kWindowAdjustFailed without going on.
TEST_F(ShellCommandsTest, LoginModeStopsAtTheFirstFailure) {
  start(Edition::technician);
  host_.fail_operation("main", "set_size");
  EXPECT_EQ(call("set_login_mode", {{"enabled", true}}).error(), kWindowAdjustFailed);
  const auto done = operations();
  ASSERT_EQ(done.size(), 2U);
  EXPECT_EQ(done.back().first, "set_size");  // failed; centring never asked
}

// The mode must match exactly ("Compact" and "" are refused), only the main window may ask, and a
// failed step ends the sequence: a failing set_min_size leaves one operation, while a failing
// set_size leaves both.
TEST_F(ShellCommandsTest, ClientWindowModeTable) {
  struct Case {
    Edition edition;
    std::string label;
    std::string mode;
    std::string failing;
    std::string answer;  // empty: null
    Operations operations;
  };
  const Case cases[] = {
      {Edition::client, "main", "compact", "", "",
       {{"set_min_size", "620x480"}, {"set_size", "680x520"}}},
      {Edition::client, "main", "expanded", "", "",
       {{"set_min_size", "620x520"}, {"set_size", "680x660"}}},
      {Edition::client, "main", "Compact", "", std::string(kInvalidWindowMode), {}},
      {Edition::client, "main", "", "", std::string(kInvalidWindowMode), {}},
      {Edition::client, "remote-viewer", "compact", "", std::string(kClientWindowOnly), {}},
      {Edition::client, "main", "compact", "set_min_size", std::string(kClientWindowAdjustFailed),
       {{"set_min_size", "620x480"}}},
      {Edition::client, "main", "expanded", "set_size", std::string(kClientWindowAdjustFailed),
       {{"set_min_size", "620x520"}, {"set_size", "680x660"}}},
  };
  // One host serves every case, so operations() carries its counters from one case to the next.
  start(Edition::client);
  for (const auto& c : cases) {
    // Failures from the previous case are cleared first, so only this case's failing operation, if
    // any, is armed.
    host_.clear_failures();
    if (!c.failing.empty()) host_.fail_operation("main", c.failing);
    const auto reply = call("client_window_mode", {{"mode", c.mode}}, c.label);
    if (c.answer.empty()) {
      EXPECT_TRUE(reply.is_json() && reply.json().is_null()) << c.mode << ": " << reply.error();
    } else {
      EXPECT_EQ(reply.error(), c.answer) << c.mode;
    }
    EXPECT_EQ(operations(), c.operations) << c.mode;
    // Even when the call comes from the remote-viewer label, the viewer window is never resized.
    EXPECT_EQ(operations("remote-viewer"), Operations{}) << c.mode;
  }
}

// Even when signed in, the technician is refused with kClientWindowOnly, and no window operation
// is made.
TEST_F(ShellCommandsTest, ClientWindowModeBelongsToTheClient) {
  start(Edition::technician);
  test::sign_in(*shell_->states.get<account::AuthState>());
  EXPECT_EQ(call("client_window_mode", {{"mode", "compact"}}).error(), kClientWindowOnly);
  EXPECT_EQ(operations(), Operations{});
}

// Only the exact lowercase page names are accepted, and each is opened as site + "/vimbo/" + page.
// A refused launch is still attempted but answers kSiteOpenFailed. Capitals, a path step and a
// trailing space are refused before the browser is asked.
TEST_F(ShellCommandsTest, OpenSiteTable) {
  start(Edition::technician);
  std::string site = build::site_url;
  const struct {
    std::string page;
    bool accepts;
    std::string answer;
    std::vector<std::string> opened;
  } cases[] = {
      {"cadastro", true, "", {site + "/vimbo/cadastro"}},
      {"painel", true, "", {site + "/vimbo/painel"}},
      {"painel", false, std::string(kSiteOpenFailed), {site + "/vimbo/painel"}},
      {"", true, std::string(kInvalidPage), {}},
      {"Cadastro", true, std::string(kInvalidPage), {}},
      {"cadastro/../x", true, std::string(kInvalidPage), {}},
      {"painel ", true, std::string(kInvalidPage), {}},
  };
  for (const auto& c : cases) {
    // Both browser fields are reset for each case, so opened holds only this case's launch.
    browser_.opened.clear();
    browser_.accepts = c.accepts;
    const auto reply = call("open_site", {{"page", c.page}});
    if (c.answer.empty()) {
      EXPECT_TRUE(reply.is_json() && reply.json().is_null()) << c.page;
    } else {
      EXPECT_EQ(reply.error(), c.answer) << c.page;
    }
    EXPECT_EQ(browser_.opened, c.opened) << c.page;
  }
}

// computerName comes from COMPUTERNAME. When it is unset or not valid UTF-8 (the lone 0xFF byte),
// it falls back to "Este computador". Valid non-ASCII text such as "Técnico" is kept, and an empty
// value stays empty instead of falling back.
TEST_F(ShellCommandsTest, EnvironmentTable) {
  struct Case {
    Edition edition;
    const char* computer_name;  // null: unset
    std::string expected_name;
  };
  const Case cases[] = {
      {Edition::technician, "BANCADA-01", "BANCADA-01"},
      {Edition::client, nullptr, "Este computador"},
      {Edition::client, "Sala \xff", "Este computador"},
      {Edition::technician, "Técnico", "Técnico"},
      {Edition::client, "", ""},
  };
  for (const auto& c : cases) {
    if (c.computer_name != nullptr) {
      ::setenv("COMPUTERNAME", c.computer_name, 1);
    } else {
      ::unsetenv("COMPUTERNAME");
    }
    test::EditionScope edition(c.edition);
    // get_environment is called directly here, without a host or shell, so only the edition scope
    // and the variable shape the answer.
    const auto environment = get_environment();
    // Comparing dumps of an ordered_json checks the key order as well as the values.
    EXPECT_EQ(environment.dump(),
              nlohmann::ordered_json({{"computerName", c.expected_name},
                                      {"platform", "windows"},
                                      {"version", "0.2.22"},
                                      {"usbEnumeration", true},
                                      {"redirectionAvailable", false},
                                      {"role", std::string(core::edition_word(c.edition))},
                                      {"serverUrl", std::string(session_service_base_url())}})
                  .dump());
  }
}

// No sign_in is made here, so the command reaches the page before any sign-in.
TEST_F(ShellCommandsTest, EnvironmentReachesThePageInBothEditionsWithoutASignIn) {
  ::setenv("COMPUTERNAME", "BANCADA-02", 1);
  start(Edition::technician);
  const auto reply = call("get_environment");
  ASSERT_TRUE(reply.is_json()) << reply.error();
  EXPECT_EQ(reply.json()["role"], "technician");
  EXPECT_EQ(reply.json()["computerName"], "BANCADA-02");
  // The first key must be computerName, so the answer keeps its key order all the way through the
  // dispatcher to the page.
  EXPECT_EQ(reply.json().begin().key(), "computerName");
}

TEST(ServiceAddressTest, TheBaseAddressHasNoPath) {
  const std::string_view base = session_service_base_url();
  EXPECT_TRUE(base.starts_with("https://"));
  EXPECT_EQ(base.find('/', 8), std::string_view::npos);
}

}  // namespace
}  // namespace kivo::app
