// The saved-access commands as a page calls them: through the program's own command table and
// the dispatcher on a fake host, with the saved-machines and pairing states pointed at the
// service double over real TLS, the real store and a fake powershell.exe. The list in batches in
// store order, a refused start-at-logon that sends nothing, a repeated grant that writes once,
// and a revoked machine leaving list and store, each with its journal records.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/command_table.h"
#include "app/dispatcher.h"
#include "app_test_support.h"
#include "pairing/saved_bookkeeping.h"
#include "saved/store_file.h"
#include "saved/store_operations.h"
#include "saved/tray_signals.h"
#include "saved_world.h"
#include "support/fake_host.h"
#include "test_records.h"

namespace kivo::app {
namespace {

using kivo::test::ScriptedReply;
using saved::test::SavedWorld;
using test_support::ReplyRecord;

// The stages the saved-access commands journal.
const std::vector<std::string> kCommandStages = {"saved.grant", "saved.revoke", "saved.rename",
                                                 "saved.connect"};

std::string status_json(std::string_view id, std::string_view name, bool revoked = false) {
  return nlohmann::ordered_json{{"id", id},          {"name", name},  {"createdAt", 1},
                                {"revoked", revoked}, {"online", false}, {"busy", false}}
      .dump();
}

std::string machine_path(unsigned index) {
  return "/v1/saved-machines/" + saved::test::saved_id(index);
}

// A shell over the world's states, the fake host and the real table; the technician signed in.
class SavedDispatch : public SavedWorld {
 public:
  explicit SavedDispatch(std::string edition) : SavedWorld(std::move(edition)) {}
  ~SavedDispatch() override { stop(); }

  // Starts the host over the states as they are now (after any rebuild()).
  void start() {
    const auto edition = edition_ == "client" ? core::Edition::client : core::Edition::technician;
    shell_ = test::make_shell(edition, runtime_, pairing_, saved_, deps_.remote);
    test::sign_in(*shell_->states.get<account::AuthState>());

    platform::Hooks hooks;
    hooks.on_setup = [this](platform::App& app) {
      shell_->app = &app;
      return Result<void>{};
    };
    hooks.on_command = [this](platform::Invocation& call) {
      return dispatch_command(*shell_, table_, *shell_->app.load(), call);
    };
    if (!host_.start(test::test_host_config(), std::move(hooks))) {
      throw std::runtime_error("the fake host did not start");
    }
    started_ = true;
  }

  void stop() {
    if (!started_) return;
    host_.app().exit(0);
    host_.wait();
    started_ = false;
  }

  ReplyRecord call(std::string name, nlohmann::json args = nlohmann::json::object()) {
    return host_.invoke("main", std::move(name), std::move(args)).get();
  }

  std::size_t command_records() const {
    std::size_t count = 0;
    for (const auto& stage : kCommandStages) count += records(stage).size();
    return count;
  }

 private:
  PoolRuntime runtime_{4};
  CommandTable table_ = command_table();
  std::shared_ptr<Shell> shell_;
  test_support::FakeHost host_;
  bool started_ = false;
};

class TechnicianDispatch : public ::testing::Test, public SavedDispatch {
 protected:
  TechnicianDispatch() : SavedDispatch("technician") {}

  void store(unsigned count) {
    ASSERT_TRUE(saved::save_saved_store("technician", saved::test::store_of(count)));
    rebuild();
    start();
  }
};

TEST_F(TechnicianDispatch, ListAsksInBatchesOfFourFourOneAndAnswersInStoreOrder) {
  store(9);
  for (unsigned i = 0; i < 9; ++i) {
    auto reply = ScriptedReply::json(200, status_json(saved::test::saved_id(i),
                                                      "Computador " + std::to_string(i)));
    reply.delay = std::chrono::milliseconds(150);
    service_.script("GET", machine_path(i), reply);
  }
  const auto reply = call("saved_machines_list");
  ASSERT_TRUE(reply.is_json()) << reply.error();
  const auto listed = reply.json();
  ASSERT_EQ(listed.size(), 9u);
  for (unsigned i = 0; i < 9; ++i) {
    EXPECT_EQ(listed[i]["id"], saved::test::saved_id(i));
    EXPECT_EQ(listed[i]["name"], "Computador " + std::to_string(i));
  }
  EXPECT_LE(service_.peak_in_flight(), 4u);
  const auto log = service_.requests();
  ASSERT_EQ(log.size(), 9u);
  // Batch sizes 4, 4 and 1: every request of a batch comes before any of the next one.
  const std::vector<unsigned> batch_of_position = {0, 0, 0, 0, 1, 1, 1, 1, 2};
  for (std::size_t position = 0; position < log.size(); ++position) {
    unsigned index = 99;
    for (unsigned i = 0; i < 9; ++i) {
      if (log[position].path == machine_path(i)) index = i;
    }
    EXPECT_EQ(index / 4, batch_of_position[position]) << log[position].path;
  }
  // A list changes nothing and writes no command record.
  EXPECT_EQ(command_records(), 0u);
}

TEST_F(TechnicianDispatch, RevokedMachineLeavesListAndStore) {
  store(3);
  pairing::set_session_saved_id(*pairing_, saved::test::saved_id(1));
  service_.script("GET", machine_path(0),
                  ScriptedReply::json(200, status_json(saved::test::saved_id(0), "Computador 0")));
  service_.script("GET", machine_path(1),
                  ScriptedReply::json(200, status_json(saved::test::saved_id(1), "x", true)));
  service_.script("GET", machine_path(2),
                  ScriptedReply::json(200, status_json(saved::test::saved_id(2), "Computador 2")));
  const auto reply = call("saved_machines_list");
  ASSERT_TRUE(reply.is_json()) << reply.error();
  const auto listed = reply.json();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["id"], saved::test::saved_id(0));
  EXPECT_EQ(listed[1]["id"], saved::test::saved_id(2));
  const auto stored = saved::saved_store_snapshot(*saved_);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 2u);
  EXPECT_EQ((*stored)[0].id, saved::test::saved_id(0));
  EXPECT_EQ((*stored)[1].id, saved::test::saved_id(2));
  EXPECT_TRUE(saved_->revocation_ended_session.load());

  // The store on disk holds it no more either: a fresh state lists two without asking for it.
  stop();
  rebuild();
  start();
  const auto requests = service_.request_count();
  const auto again = call("saved_machines_list");
  ASSERT_TRUE(again.is_json()) << again.error();
  EXPECT_EQ(again.json().size(), 2u);
  EXPECT_EQ(service_.request_count() - requests, 2u);
  EXPECT_EQ(command_records(), 0u);
}

// A client with a connected, authorized remote session and its tray icon.
class ClientDispatch : public ::testing::Test, public SavedDispatch {
 protected:
  ClientDispatch() : SavedDispatch("client") {
    saved::tray_icon_present.store(true);
    session_ = approved_remote_session();
    install_ready_session(session_, session_.client_token);
    connect_remote(session_.id);
    authorize_remote();
    start();
  }
  ~ClientDispatch() override {
    stop();
    saved::tray_icon_present.store(false);
  }

  ReplyRecord grant() { return call("saved_access_grant", {{"sessionId", session_.id}}); }

  saved::test::ServiceSession session_;
};

TEST_F(ClientDispatch, RefusedStartAtLogonSendsNothingAndIsJournaled) {
  windows_.set_reply(test_support::FakeProgram::powershell,
                     {.standard_output = R"({"ok":false,"stage":"register","reasonCode":"startup_register_failed","hresult":null})"});
  const auto requests = service_.request_count();
  EXPECT_EQ(grant().error(),
            "O Windows não conseguiu preparar o início automático do Cliente. Verifique as "
            "permissões e as políticas deste computador.");
  EXPECT_EQ(service_.request_count(), requests);
  EXPECT_TRUE(service_.service().saved_machines().empty());
  EXPECT_FALSE(std::filesystem::exists(*saved::saved_store_path("client")));
  const auto grants = records("saved.grant");
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_EQ(grants[0]["reasonCode"], "saved_access_failed");
}

TEST_F(ClientDispatch, GrantingTwiceWritesOnce) {
  const auto first = grant();
  ASSERT_TRUE(first.is_json()) << first.error();
  const auto machines = service_.service().saved_machines();
  ASSERT_EQ(machines.size(), 1u);
  EXPECT_EQ(first.json()["id"], machines[0].id);
  const std::string written = store_bytes();
  ASSERT_FALSE(written.empty());
  EXPECT_EQ(saved::saved_store_snapshot(*saved_)->size(), 1u);

  // The task script's runs moved the manual time on: confirm and authorize the session anew.
  install_ready_session(session_, session_.client_token);
  pairing::set_session_saved_id(*pairing_, machines[0].id);
  authorize_remote();
  const auto second = grant();
  ASSERT_TRUE(second.is_json()) << second.error();
  EXPECT_EQ(second.json(), first.json());
  EXPECT_EQ(store_bytes(), written);
  EXPECT_EQ(saved::saved_store_snapshot(*saved_)->size(), 1u);
  EXPECT_EQ(service_.service().saved_machines().size(), 1u);

  const auto grants = records("saved.grant");
  ASSERT_EQ(grants.size(), 2u);
  for (const auto& record : grants) EXPECT_EQ(record["outcome"], "ok") << record.dump();
  const auto listed = call("saved_grants_list");
  ASSERT_TRUE(listed.is_json()) << listed.error();
  EXPECT_EQ(listed.json().size(), 1u);
}

}  // namespace
}  // namespace kivo::app
