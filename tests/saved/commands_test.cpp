// The saved-access commands against the service double over real TLS, with the real store and a
// fake powershell.exe: the technician's list in batches, its refresh and revocations, rename and
// connect; the customer's grant with its preconditions and the start-at-logon task; the removal
// with the service reachable or not; and their journal records.
#include <chrono>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/json.h"
#include "commands/saved_commands.h"
#include "commands/saved_poll_loop.h"
#include "pairing/pairing_session.h"
#include "pairing/saved_bookkeeping.h"
#include "saved/store_file.h"
#include "saved/store_operations.h"
#include "saved/tray_signals.h"
#include "saved_world.h"
#include "test_records.h"

namespace kivo::saved {
namespace {

using kivo::test::ScriptedReply;
using test::SavedWorld;

// Builds a status body for the service double. ordered_json keeps the keys in this order, so
// dumped text stays stable. createdAt is always 1 and busy is always false.
std::string status_json(std::string_view id, bool online, std::string_view name = "Computador 0",
                        bool revoked = false) {
  return nlohmann::ordered_json{{"id", id},          {"name", name},     {"createdAt", 1},
                                {"revoked", revoked}, {"online", online}, {"busy", false}}
      .dump();
}

// Gives the service path for the entry with the given index in test::store_of. A suffix such as
// "/connect" adds a sub-resource to the path.
std::string machine_path(unsigned index, std::string_view suffix = "") {
  return "/v1/saved-machines/" + test::saved_id(index) + std::string(suffix);
}

class TechnicianCommands : public ::testing::Test, public SavedWorld {
 protected:
  TechnicianCommands() : SavedWorld("technician") {}

  // Saves a store of count entries and then rebuilds the world so the commands read that store. An
  // ASSERT failure here returns only from this helper, not from the calling test.
  void store(unsigned count) {
    ASSERT_TRUE(save_saved_store("technician", test::store_of(count)));
    rebuild();
  }
  // The window defaults to "main" because the commands refuse other windows, as ChecksComeFirst
  // shows.
  Result<nlohmann::ordered_json> list(std::string_view window = "main") {
    return saved_machines_list(window, *pairing_, *saved_, deps_);
  }
};

// Each reply is delayed by 150 ms so requests in the same batch overlap, which makes the
// peak_in_flight limit of four meaningful. Nine entries form batches 0–3, 4–7 and 8.
TEST_F(TechnicianCommands, ListRunsBatchesOfFourInStoreOrder) {
  store(9);
  for (unsigned i = 0; i < 9; ++i) {
    auto reply = ScriptedReply::json(200, status_json(test::saved_id(i), false, "Computador " + std::to_string(i)));
    reply.delay = std::chrono::milliseconds(150);
    service_.script("GET", machine_path(i), reply);
  }
  const auto listed = list();
  ASSERT_TRUE(listed) << listed.error().sentence();
  ASSERT_EQ(listed->size(), 9u);
  for (unsigned i = 0; i < 9; ++i) EXPECT_EQ((*listed)[i]["id"], test::saved_id(i));
  EXPECT_LE(service_.peak_in_flight(), 4u);
  const auto log = service_.requests();
  ASSERT_EQ(log.size(), 9u);
  // Each batch is asked for together and before the next one.
  const auto batch_of = [&](std::size_t position) {
    for (unsigned i = 0; i < 9; ++i) {
      // Maps a logged request back to its entry's batch, i / 4. The value 99 marks an unknown path
      // and can never equal a log position divided by four.
      if (log[position].path == machine_path(i)) return i / 4;
    }
    return 99u;
  };
  // The request at log position p must belong to batch p / 4. For example, positions 4 to 7 may
  // hold entries 4 to 7 in any order, but position 8 must hold entry 8.
  for (std::size_t position = 0; position < log.size(); ++position) {
    EXPECT_EQ(batch_of(position), position / 4) << log[position].path;
  }
  // Listing machines writes no saved.rename journal record.
  EXPECT_TRUE(records("saved.rename").empty());
}

TEST_F(TechnicianCommands, FailedStatusShowsStoredDataOfflineAndRefreshSavesOncePerMinute) {
  Store stored = test::store_of(2);
  // The fixed last_seen of 1234 lets the offline fallback be checked against a known value.
  stored.entries[1].last_seen = 1234;
  ASSERT_TRUE(save_saved_store("technician", stored));
  // Long enough for the answered status on a loaded machine, short enough to wait for the stall.
  rebuild(std::chrono::seconds(5));
  // A stalled reply is never answered within the five-second timeout set above, so entry 1 counts
  // as a failed status.
  auto stalled = ScriptedReply::json(200, "{}");
  stalled.stall = true;
  service_.script("GET", machine_path(0), ScriptedReply::json(200, status_json(test::saved_id(0), true)));
  service_.script("GET", machine_path(1), stalled);
  // The store file's raw bytes reveal whether a list call wrote the store.
  const std::string before = store_bytes();
  const auto first = list();
  ASSERT_TRUE(first) << first.error().sentence();
  const auto now = clock_.unix_seconds();
  EXPECT_EQ((*first)[0]["online"], true);
  // An answered online status sets lastSeen to the clock's current Unix time.
  EXPECT_EQ((*first)[0]["lastSeen"], now);
  // A failed status shows only the stored name and last_seen, forced to offline and not busy.
  // Service-only fields such as revoked and createdAt are left out.
  EXPECT_EQ((*first)[1], (nlohmann::ordered_json{{"id", test::saved_id(1)}, {"name", "Computador 1"},
                                                 {"online", false}, {"busy", false}, {"lastSeen", 1234}}));
  const std::string after_first = store_bytes();
  // The first refresh saves the new lastSeen of entry 0.
  EXPECT_NE(after_first, before);

  // Thirty seconds is within the minute since the last save. The reply therefore reports now + 30,
  // but the store file must stay byte-for-byte the same.
  clock_.advance(std::chrono::seconds(30));
  service_.script("GET", machine_path(0), ScriptedReply::json(200, status_json(test::saved_id(0), true)));
  // This time entry 1 gets a 503 answer instead of a stall, a second way for the status to fail.
  service_.script("GET", machine_path(1), ScriptedReply::json(503, "{}"));
  const auto second = list();
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)[0]["lastSeen"], now + 30);
  EXPECT_EQ(store_bytes(), after_first);
}

TEST_F(TechnicianCommands, AClockBefore1970SeesAnOnlineMachineAtZero) {
  store(1);
  // A wall clock five seconds before the epoch would give a negative time, and lastSeen is clamped
  // to 0.
  clock_.set_wall(std::chrono::system_clock::time_point(-std::chrono::seconds(5)));
  service_.script("GET", machine_path(0), ScriptedReply::json(200, status_json(test::saved_id(0), true)));
  const auto listed = list();
  ASSERT_TRUE(listed) << listed.error().sentence();
  EXPECT_EQ((*listed)[0]["lastSeen"], 0);
}

TEST_F(TechnicianCommands, RevokedMachineLeavesListAndStoreAndEndsItsSession) {
  store(2);
  // Binding the open session to entry 1 gives the revocation a session to end.
  pairing::set_session_saved_id(*pairing_, test::saved_id(1));
  service_.script("GET", machine_path(0), ScriptedReply::json(200, status_json(test::saved_id(0), false)));
  // The reply marks entry 1 as revoked and also carries a different id and name.
  service_.script("GET", machine_path(1),
                  ScriptedReply::json(200, status_json("ffffffffffffffffffffffffffffffff", false, "x", true)));
  const auto listed = list();
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 1u);
  // The revoked entry leaves both the listed result and the saved store.
  EXPECT_EQ(saved_store_snapshot(*saved_)->size(), 1u);
  EXPECT_TRUE(saved_->revocation_ended_session.load());
  EXPECT_TRUE(pairing_->saved_grant_revoked.load());
}

// Both the window check and the sign-in check run before any request. Neither sends anything to
// the service or writes a journal record.
TEST_F(TechnicianCommands, ChecksComeFirst) {
  store(1);
  EXPECT_EQ(list("remote-viewer").error().sentence(), "Gerencie o acesso salvo pela janela principal.");
  // Signing out makes both the list and rename commands refuse with the technician sign-in
  // message.
  signed_in_ = false;
  EXPECT_EQ(list().error().sentence(), "Entre com sua conta de técnico.");
  EXPECT_EQ(saved_machine_rename("main", *pairing_, *saved_, deps_, test::saved_id(0), "x").error().sentence(),
            "Entre com sua conta de técnico.");
  EXPECT_EQ(service_.request_count(), 0u);
  EXPECT_TRUE(records("saved.rename").empty());
}

// The name is normalized: ends are trimmed and inner runs of whitespace, tabs included, shrink to
// one space. So "  Sala \t dois  " becomes "Sala dois". The service's reply, "  Sala   dois ",
// ends up stored as that same value.
TEST_F(TechnicianCommands, RenameSendsTheNormalizedNameAndTakesTheServicesName) {
  store(1);
  service_.script("PATCH", machine_path(0),
                  ScriptedReply::json(200, status_json(test::saved_id(0), true, "  Sala   dois ")));
  const auto renamed =
      saved_machine_rename("main", *pairing_, *saved_, deps_, test::saved_id(0), "  Sala \t dois  ");
  ASSERT_TRUE(renamed) << renamed.error().sentence();
  EXPECT_EQ((*renamed)["name"], "Sala dois");
  EXPECT_EQ(service_.requests().at(0).body, R"({"name":"Sala dois"})");
  EXPECT_EQ(find_saved_entry(*saved_, test::saved_id(0))->name, "Sala dois");

  // A reply that marks the machine revoked makes the rename fail. The stored name stays unchanged,
  // and the journal records an ok followed by saved_access_failed.
  service_.script("PATCH", machine_path(0),
                  ScriptedReply::json(200, status_json(test::saved_id(0), true, "Outro", true)));
  EXPECT_EQ(saved_machine_rename("main", *pairing_, *saved_, deps_, test::saved_id(0), "Outro")
                .error()
                .sentence(),
            "Autorização indisponível.");
  EXPECT_EQ(find_saved_entry(*saved_, test::saved_id(0))->name, "Sala dois");
  const auto journal = records("saved.rename");
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0]["outcome"], "ok");
  EXPECT_EQ(journal[1]["reasonCode"], "saved_access_failed");
}

TEST_F(TechnicianCommands, ConnectRefusedWhileASessionIsOpenAndGatedByTheVersion) {
  store(1);
  // The version gate refuses first and writes no saved.connect record, unlike the open-session
  // refusal below.
  deps_.require_current_version = [] { return Result<void>(error_from_static("Atualize o aplicativo.")); };
  EXPECT_EQ(saved_machine_connect("main", *pairing_, *saved_, deps_, test::saved_id(0)).error().sentence(),
            "Atualize o aplicativo.");
  EXPECT_TRUE(records("saved.connect").empty());
  deps_.require_current_version = [] { return Result<void>{}; };
  // An open session blocks connecting to a saved machine, and that refusal is journaled.
  install_ready_session(approved_remote_session(), "token-of-the-running-session");
  EXPECT_EQ(saved_machine_connect("main", *pairing_, *saved_, deps_, test::saved_id(0)).error().sentence(),
            "Encerre o atendimento atual antes de conectar outra máquina.");
  const auto journal = records("saved.connect");
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0]["reasonCode"], "saved_access_failed");
}

TEST_F(TechnicianCommands, EntryRemovedWhileTheConnectRunsRevokesTheNewSession) {
  store(1);
  // expiresAt lies far in the future, so the session the service opens is still valid when the
  // connect command handles it.
  nlohmann::ordered_json opened{{"token", "technician-session-token-000001"}, {"mode", "remote"},
                                {"code", nullptr}, {"status", "waiting"},
                                {"sessionId", "00000000000000000000000000000003"},
                                {"peerLabel", nullptr}, {"expiresAt", 4'000'000'000u},
                                {"usbTransportReady", false}, {"vpn", nullptr},
                                {"networkReady", false}};
  auto slow = ScriptedReply::json(200, opened.dump());
  // The two-second delay keeps the request outstanding long enough for the remover thread to
  // delete the entry.
  slow.delay = std::chrono::seconds(2);
  service_.script("POST", machine_path(0, "/connect"), slow);
  // The store loses the entry once the service has the request and before it answers.
  std::thread remover([this] {
    while (service_.request_count() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    (void)mutate_saved_store(*saved_, test::saved_id(0));
  });
  const auto connected = saved_machine_connect("main", *pairing_, *saved_, deps_, test::saved_id(0));
  remover.join();
  ASSERT_FALSE(connected);
  // The connect finds its entry gone after the reply arrives, so it revokes the session it just
  // opened and ends it.
  EXPECT_EQ(connected.error().sentence(), "A autorização foi revogada durante a conexão.");
  EXPECT_TRUE(pairing_->saved_grant_revoked.load());
  EXPECT_TRUE(saved_->revocation_ended_session.load());
  // The connect request carries the signed ticket header, and exactly one ticket was fetched for
  // it.
  EXPECT_EQ(service_.requests().at(0).header("X-Vimbo-Ticket"), "v1.ticket.signed");
  EXPECT_EQ(tickets_, 1);
  EXPECT_EQ(records("saved.connect").at(0)["reasonCode"], "saved_access_failed");
}

// ---- Client --------------------------------------------------------------------------------------

// A client with a connected, authorized remote session and its tray icon.
struct ClientWorld : SavedWorld {
  // The grant preconditions need each of these steps, in this order: tray icon present, approved
  // session, ready session with the client token, remote connected and then authorized.
  ClientWorld() : SavedWorld("client") {
    tray_icon_present.store(true);
    session_ = approved_remote_session();
    install_ready_session(session_, session_.client_token);
    connect_remote(session_.id);
    authorize_remote();
  }
  // tray_icon_present is a shared global, so it is reset here to keep it from leaking into later
  // tests.
  ~ClientWorld() override { tray_icon_present.store(false); }

  Result<nlohmann::ordered_json> grant(std::string_view window = "main") {
    return saved_access_grant(window, *pairing_, *saved_, deps_, session_.id);
  }

  // Holds the session's id and client token, which the grant and re-installs reuse.
  test::ServiceSession session_;
};

class ClientCommands : public ::testing::Test, public ClientWorld {};

TEST_F(ClientCommands, GrantStoresTheCredentialBindsItAndRegistersTheTask) {
  const auto granted = grant();
  ASSERT_TRUE(granted) << granted.error().sentence();
  const auto machines = service_.service().saved_machines();
  ASSERT_EQ(machines.size(), 1u);
  EXPECT_EQ((*granted)["id"], machines[0].id);
  EXPECT_EQ((*granted)["currentSession"], true);
  EXPECT_EQ((*granted)["backgroundReady"], true);
  EXPECT_TRUE(saved_->has_active_grants.load());
  // A single "enable" run of the task script registers the start-at-logon task.
  EXPECT_EQ(task_modes(), std::vector<std::string>{"enable"});
  const auto request = service_.requests().back();
  // The requestId is fixed in the world, so the exact request body can be compared.
  EXPECT_EQ(request.body, R"({"consent":true,"name":"Computador Windows","requestId":"0123456789abcdef0123456789abcdef"})");

  // The same grant again writes nothing and answers the same view. The runs of the task script
  // moved the manual time on, so the session is confirmed and authorized anew.
  const std::string before = store_bytes();
  // The session is installed again, tied to the new saved id, and authorized again so the repeat
  // grant passes its preconditions.
  install_ready_session(session_, session_.client_token);
  pairing::set_session_saved_id(*pairing_, machines[0].id);
  authorize_remote();
  const auto again = grant();
  ASSERT_TRUE(again);
  // The repeat grant returns the same view and leaves the store bytes unchanged, yet it is still
  // journaled.
  EXPECT_EQ(*again, *granted);
  EXPECT_EQ(store_bytes(), before);
  ASSERT_EQ(records("saved.grant").size(), 2u);
}

TEST_F(ClientCommands, PreconditionsWriteNoRecordAndSendNothing) {
  struct Case {
    const char* name;
    std::function<void(ClientWorld&)> arrange;
    std::string_view sentence;
  };
  // Each case breaks exactly one precondition. Advancing the clock 21 seconds is enough to make
  // the remote authorization expire.
  const Case cases[] = {
      {"waiting", [](auto& t) { t.snapshot_.state = "waiting"; },
       "Conecte-se ao Técnico pelo REMOTO antes de permitir acesso futuro."},
      {"no frame", [](auto& t) { t.snapshot_.frames = 0; },
       "Conecte-se ao Técnico pelo REMOTO antes de permitir acesso futuro."},
      {"no control", [](auto& t) { t.snapshot_.control_enabled = false; },
       "Conecte-se ao Técnico pelo REMOTO antes de permitir acesso futuro."},
      {"another session", [](auto& t) { t.snapshot_.session_id = "other"; },
       "Conecte-se ao Técnico pelo REMOTO antes de permitir acesso futuro."},
      {"no tray", [](auto&) { tray_icon_present.store(false); },
       "O ícone do Cliente não está disponível na bandeja. Reabra o aplicativo antes de autorizar."},
      {"authorization expired",
       [](auto& t) { t.clock_.advance(std::chrono::seconds(21)); },
       "A autorização do acesso remoto expirou ou foi encerrada."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh world so one case's arrangement cannot affect the next. Its
    // constructor sets the tray flag back to true.
    ClientWorld fresh;
    c.arrange(fresh);
    const auto granted = fresh.grant();
    ASSERT_FALSE(granted);
    EXPECT_EQ(granted.error().sentence(), c.sentence);
    EXPECT_TRUE(fresh.records("saved.grant").empty());
    // A refused precondition never runs the task script.
    EXPECT_TRUE(fresh.task_modes().empty());
  }
  // Only the main window may grant.
  EXPECT_EQ(grant("remote-viewer").error().sentence(), "Gerencie o acesso salvo pela janela principal.");
}

TEST_F(ClientCommands, RefusedEnableSendsNothing) {
  // The fake PowerShell reports a failed register stage, so the task cannot be enabled.
  windows_.set_reply(test_support::FakeProgram::powershell,
                     {.standard_output = R"({"ok":false,"stage":"register","reasonCode":"startup_register_failed","hresult":null})"});
  const auto requests = service_.request_count();
  EXPECT_EQ(grant().error().sentence(),
            "O Windows não conseguiu preparar o início automático do Cliente. Verifique as "
            "permissões e as políticas deste computador.");
  // The failed enable stops the grant before any request reaches the service.
  EXPECT_EQ(service_.request_count(), requests);
  EXPECT_EQ(records("saved.grant").at(0)["reasonCode"], "saved_access_failed");
}

TEST_F(ClientCommands, SeventeenthGrantGivesTheLimitAndIsRevokedAtTheService) {
  // With sixteen entries already stored, the next grant exceeds the limit.
  ASSERT_TRUE(save_saved_store("client", test::store_of(16)));
  rebuild();
  install_ready_session(session_, session_.client_token);
  authorize_remote();
  EXPECT_EQ(grant().error().sentence(), "Limite de máquinas salvas atingido.");
  const auto last = service_.requests().back();
  // The machine the service created for the grant is then revoked with a DELETE.
  EXPECT_EQ(last.method, "DELETE");
  EXPECT_TRUE(service_.service().saved_machines().at(0).revoked);
  // Other grants keep the task.
  EXPECT_EQ(task_modes(), std::vector<std::string>{"enable"});
}

TEST_F(ClientCommands, GrantsListShowsEveryEntry) {
  ASSERT_TRUE(save_saved_store("client", test::store_of(2, true)));
  rebuild();
  // The second argument to store_of gives entries pending revocation, as the first listed entry
  // shows. Every stored entry is listed.
  const auto listed = saved_grants_list("main", *pairing_, *saved_);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0]["revocationPending"], true);
  EXPECT_EQ((*listed)[0]["message"],
            "Acesso bloqueado neste Windows. A confirmação de revogação no servidor será "
            "repetida quando houver internet.");
}

TEST_F(ClientCommands, OfflineRemovalBlocksAtOnceRemovesTheTaskAndTheLoopConfirmsLater) {
  ASSERT_TRUE(grant());
  const std::string id = service_.service().saved_machines().at(0).id;
  // Unreachable for the removal and for the pass it runs right after.
  service_.script("DELETE", "/v1/saved-machines/" + id, ScriptedReply::json(503, "{}"));
  service_.script("DELETE", "/v1/saved-machines/" + id, ScriptedReply::json(503, "{}"));
  const auto removed = saved_access_remove("main", *pairing_, *saved_, deps_, id);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().sentence(),
            "O acesso foi bloqueado neste Windows. A confirmação de revogação no servidor está "
            "pendente; mantenha o aplicativo aberto e tente novamente.");
  // The entry stays in the store marked revocation_pending, so it can be confirmed later. The
  // local grant flags are already cleared and the task is removed.
  EXPECT_TRUE(saved_store_snapshot(*saved_)->at(0).revocation_pending);
  EXPECT_FALSE(saved_->has_active_grants.load());
  EXPECT_FALSE(saved_->background_ready.load());
  EXPECT_EQ(task_modes(), (std::vector<std::string>{"enable", "remove"}));
  EXPECT_TRUE(pairing_->saved_grant_revoked.load());
  EXPECT_EQ(records("saved.revoke").at(0)["reasonCode"], "saved_access_failed");

  // The loop's next pass sends the revocation again and forgets the entry once confirmed.
  const auto pass = saved_poll_tick(*saved_, *pairing_);
  ASSERT_TRUE(pass) << pass.error().sentence();
  EXPECT_TRUE(saved_store_snapshot(*saved_)->empty());
  EXPECT_TRUE(service_.service().saved_machines().at(0).revoked);
}

TEST_F(ClientCommands, RemovalOfUnknownOrMalformedIdChangesNothing) {
  // "ABC" fails the id format check. An id with a valid format that is not in the store is not
  // found, and neither case creates the store file.
  EXPECT_EQ(saved_access_remove("main", *pairing_, *saved_, deps_, "ABC").error().sentence(),
            "Máquina inválida.");
  EXPECT_EQ(saved_access_remove("main", *pairing_, *saved_, deps_, test::saved_id(3)).error().sentence(),
            "Autorização não encontrada.");
  EXPECT_FALSE(std::filesystem::exists(*saved_store_path("client")));
}

}  // namespace
}  // namespace kivo::saved
