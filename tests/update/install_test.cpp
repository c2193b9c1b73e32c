/*
 * Tests for starting a downloaded update and for the version gate that decides whether sessions
 * may go ahead. The InstallUpdate fixture swaps the platform's process starter for a recorder and
 * replaces each install step with a lambda that logs its name and returns a result the test chose.
 * make_ready runs a real check against the site double so that a 0.2.23 installer is ready. The
 * tests then read the call order, the started bytes, the install records and the sentence of each
 * failure. VersionGate drives require_current_version on a manual clock to show when the manifest
 * is fetched again and how a gate call interacts with a concurrent check.
 */
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "pairing/version_gate.h"
#include "support/recording_starts.h"
#include "update/install.h"
#include "update/update_check.h"
#include "update_fixture.h"

namespace kivo::update {
namespace {

// Each step lambda appends its name to calls_ before returning, so a test checks the order of
// steps by comparing calls_. It picks a failure by setting stop_result_, end_result_ or clean_
// before calling install_update.
class InstallUpdate : public test::UpdateSite {
 protected:
  InstallUpdate() : test::UpdateSite(test_support::TestClock::manual) {
    // The old starter is saved before the swap so the destructor can put it back. Otherwise later
    // code would reach starts_ after this fixture is destroyed.
    previous_processes_ = platform::current().processes;
    platform::current().processes = &starts_;
    steps_.stop_remote_and_wait = [this]() -> Result<void> {
      calls_.push_back("stop");
      // on_stop_ runs inside the stop step, after the installer has been rechecked and opened, so
      // the tests below can change the file at that point.
      if (on_stop_) on_stop_();
      return stop_result_;
    };
    steps_.end_pairing_session = [this]() -> Result<void> {
      calls_.push_back("end");
      return end_result_;
    };
    steps_.pairing_is_clean = [this] {
      calls_.push_back("clean?");
      // clean_ is asked for only after the end step fails, as the two tests with an end error
      // show.
      return clean_;
    };
    steps_.exit_application = [this] { calls_.push_back("exit"); };
  }
  ~InstallUpdate() override { platform::current().processes = previous_processes_; }

  // A check that finds 0.2.23 and brings its installer.
  void make_ready() {
    // A failed ASSERT here returns only from this helper, so the calling test goes on and fails at
    // its own later checks.
    site_.service().site_updates().set_offered_version("0.2.23");
    ASSERT_EQ(check_and_download_update(state_, "technician", settings_).status, UpdateWord::ready);
  }
  // Copies the ready installer under its mutex. It dereferences the optional, so it is valid only
  // once make_ready has succeeded.
  ReadyInstaller ready() {
    std::lock_guard lock(state_.ready_installer_mutex);
    return *state_.ready_installer;
  }
  // These are the bytes the site serves for the technician 0.2.23 installer, the exact content a
  // start must carry.
  std::string verified() { return devservice::SiteUpdates::installer("technician", "0.2.23"); }
  // Keeps only records whose stage is "update.install", so counting them gives one entry per
  // install attempt.
  std::vector<nlohmann::json> install_records() {
    std::vector<nlohmann::json> out;
    for (auto& record : records()) {
      if (record["stage"] == "update.install") out.push_back(record);
    }
    return out;
  }

  // Records each start (name, arguments, bytes) and fails a start with starts_.error when that is
  // nonzero.
  test_support::RecordingStarts starts_;
  platform::Processes* previous_processes_ = nullptr;
  InstallSteps steps_;
  std::vector<std::string> calls_;
  std::function<void()> on_stop_;
  Result<void> stop_result_;
  Result<void> end_result_;
  bool clean_ = false;
};

// A successful start answers null and starts one process with /KIVOUPDATE=1. The steps run stop,
// end, exit with no "clean?", because the end succeeded.
TEST_F(InstallUpdate, StartsTheVerifiedInstallerAfterTheAttendanceAndExits) {
  make_ready();
  const auto reply = install_update(state_, steps_);
  ASSERT_TRUE(reply.has_value()) << reply.error().sentence();
  EXPECT_TRUE(reply->is_null());
  ASSERT_EQ(starts_.starts.size(), 1U);
  EXPECT_EQ(starts_.starts[0].arguments, std::vector<std::string>{"/KIVOUPDATE=1"});
  EXPECT_EQ(starts_.starts[0].bytes, verified());
  EXPECT_EQ(starts_.starts[0].name, ready().path.string());
  EXPECT_EQ(calls_, (std::vector<std::string>{"stop", "end", "exit"}));
  ASSERT_EQ(install_records().size(), 1U);
  EXPECT_EQ(install_records()[0]["outcome"], "ok");
  EXPECT_TRUE(install_records()[0]["reasonCode"].is_null());
  // The flag stays set until the program has ended.
  EXPECT_TRUE(state_.installing.load());
  // While installing stays set, a second call is refused before doing anything, and it adds no
  // record (checked next).
  EXPECT_EQ(install_update(state_, steps_).error().sentence(),
            "Uma atualização já está sendo iniciada.");
  EXPECT_EQ(install_records().size(), 1U);
}

// An end error is forgiven when nothing is left: "clean?" is asked after "end", the start still
// happens, and the record carries the reason.
TEST_F(InstallUpdate, AnUnconfirmedEndWithNothingLeftStillStarts) {
  make_ready();
  end_result_ = error_from_static("O servidor não conseguiu concluir a operação.");
  clean_ = true;
  ASSERT_TRUE(install_update(state_, steps_).has_value());
  EXPECT_EQ(calls_, (std::vector<std::string>{"stop", "end", "clean?", "exit"}));
  EXPECT_EQ(install_records()[0]["outcome"], "ok");
  EXPECT_EQ(install_records()[0]["reasonCode"], "remote_revocation_unconfirmed");
}

TEST_F(InstallUpdate, EachFailureGivesItsSentenceAndAllowsAnotherTry) {
  // Reads the path afresh on each call, because every row downloads its installer again.
  const auto path = [this] { return ready().path; };
  const struct {
    const char* name;
    std::function<void()> arrange;
    const char* sentence;
  } rows[] = {
      {"nothing ready", [] {}, "Não há atualização pronta para instalar."},
      {"not newer",
       [this] {
         make_ready();
         std::lock_guard lock(state_.ready_installer_mutex);
         // Lowering the ready version to 0.2.22 makes it not newer, so it is refused even though
         // the file is intact.
         state_.ready_installer->version = "0.2.22";
       },
       "A atualização não é mais necessária."},
      {"another version named since",
       [this] {
         make_ready();
         std::lock_guard lock(state_.latest_version_mutex);
         // The state now names 0.2.24 while the file on disk is 0.2.23, so no installer counts as
         // ready.
         state_.latest_version = "0.2.24";
       },
       "Não há atualização pronta para instalar."},
      {"file gone", [&] { make_ready(); std::filesystem::remove(path()); },
       "Não foi possível verificar a pasta de atualização."},
      {"a link at the path",
       [&] {
         make_ready();
         const auto aside = platform_.root() / "aside.exe";
         std::filesystem::rename(path(), aside);
         // The same bytes stay reachable through the link, so only the link itself is the fault.
         std::filesystem::create_symlink(aside, path());
       },
       "A pasta de atualização não pode ser um redirecionamento."},
      {"a folder at the path",
       [&] {
         make_ready();
         std::filesystem::remove(path());
         std::filesystem::create_directory(path());
       },
       "Não foi possível verificar o instalador."},
      {"another size", [&] { make_ready(); std::ofstream(path(), std::ios::app) << "x"; },
       "O instalador baixado foi alterado."},
      {"another owner",
       [&] {
         make_ready();
         hand_to_another_user(path());
       },
       "O instalador baixado foi alterado."},
      {"writable by the group",
       [&] {
         make_ready();
         // Only group write is added, and the bytes stay the same, yet the file is reported as
         // altered.
         std::filesystem::permissions(path(), std::filesystem::perms::group_write,
                                      std::filesystem::perm_options::add);
       },
       "O instalador baixado foi alterado."},
      {"same size, other bytes",
       [&] {
         make_ready();
         // Overwriting one byte at offset 1000 keeps the size, so only the hash check can catch
         // it.
         std::fstream file(path(), std::ios::in | std::ios::out | std::ios::binary);
         file.seekp(1000);
         file.put('!');
       },
       "O arquivo da atualização não passou na verificação."},
      {"remote desktop does not stop",
       [this] {
         make_ready();
         stop_result_ = error_from_static("O controle foi interrompido; aguarde a limpeza do acesso remoto.");
       },
       "O controle foi interrompido; aguarde a limpeza do acesso remoto."},
      {"the end fails with leftovers",
       [this] {
         make_ready();
         end_result_ = error_from_static("O servidor não conseguiu concluir a operação.");
       },
       "O servidor não conseguiu concluir a operação."},
      {"the start fails",
       [this] {
         make_ready();
         starts_.error = ENOEXEC;
       },
       "Não foi possível abrir o instalador da atualização."},
  };
  // One record per attempt: after row n there must be exactly n install records, all errors.
  std::size_t attempts = 0;
  for (const auto& row : rows) {
    // Clearing the updates folder and the step results between rows keeps one row's file or
    // failure from reaching the next.
    if (std::filesystem::exists(updates_folder())) std::filesystem::remove_all(updates_folder());
    stop_result_ = {};
    end_result_ = {};
    starts_.error = 0;
    row.arrange();
    const auto reply = install_update(state_, steps_);
    ++attempts;
    ASSERT_FALSE(reply.has_value()) << row.name;
    EXPECT_EQ(reply.error().sentence(), row.sentence) << row.name;
    EXPECT_FALSE(state_.installing.load()) << row.name;
    const auto records = install_records();
    ASSERT_EQ(records.size(), attempts) << row.name;
    EXPECT_EQ(records.back()["outcome"], "error") << row.name;
    EXPECT_EQ(records.back()["reasonCode"], "update_install_failed") << row.name;
  }
  // No failure anywhere in the table reached the exit step.
  EXPECT_EQ(std::count(calls_.begin(), calls_.end(), "exit"), 0);
}

// A check made 0.2.23 ready; later the version gate, its knowledge old, records the manifest the
// site offers then, without a download. Only an installer of the version the state names starts.
TEST_F(InstallUpdate, StartsOnlyTheInstallerOfTheVersionLastLearnt) {
  // Order matters. The starting row is last, because a start leaves installing set and the starts
  // vector filled, which would break any later row.
  const struct {
    const char* offered_later;
    bool kept;
    const char* sentence;  // nullptr: the installer starts
  } rows[] = {
      {"0.2.24", false, "Não há atualização pronta para instalar."},
      {"0.2.22", false, "Não há atualização pronta para instalar."},
      {"0.2.23", true, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.offered_later);
    make_ready();
    site_.service().site_updates().set_offered_version(row.offered_later);
    // Advancing 601 seconds puts the gate one second past its 600-second window, so it fetches the
    // manifest offered later.
    platform_.manual_clock().advance(std::chrono::seconds(601));
    (void)pairing::require_current_version(state_, settings_);
    {
      std::lock_guard lock(state_.ready_installer_mutex);
      EXPECT_EQ(state_.ready_installer.has_value(), row.kept);
    }
    const auto reply = install_update(state_, steps_);
    if (row.sentence == nullptr) {
      EXPECT_TRUE(reply.has_value());
      ASSERT_EQ(starts_.starts.size(), 1U);
      EXPECT_EQ(starts_.starts[0].bytes, verified());
    } else {
      ASSERT_FALSE(reply.has_value());
      EXPECT_EQ(reply.error().sentence(), row.sentence);
      EXPECT_TRUE(starts_.starts.empty());
    }
  }
}

// Between the recheck and the start the file is open: a file put at the path meanwhile is not
// what starts, and the open file rewritten in place starts nothing.
TEST_F(InstallUpdate, WhatStartsIsTheFileThatWasVerified) {
  make_ready();
  // Renames a same-size file of 'Z' over the path after the open. The start still carries the
  // verified bytes because it uses the file already open.
  on_stop_ = [this] {
    const auto other = platform_.root() / "other.exe";
    std::ofstream(other, std::ios::binary) << std::string(verified().size(), 'Z');
    std::filesystem::rename(other, ready().path);
  };
  ASSERT_TRUE(install_update(state_, steps_).has_value());
  ASSERT_EQ(starts_.starts.size(), 1U);
  EXPECT_EQ(starts_.starts[0].bytes, verified());
}

// Handed to another user after the recheck, the open file could be rewritten by them: nothing
// starts.
TEST_F(InstallUpdate, AVerifiedFileHandedToAnotherOwnerStartsNothing) {
  make_ready();
  // A change of owner after the recheck is caught before the start.
  on_stop_ = [this] { hand_to_another_user(ready().path); };
  EXPECT_EQ(install_update(state_, steps_).error().sentence(),
            "O instalador baixado foi alterado.");
  EXPECT_TRUE(starts_.starts.empty());
}

TEST_F(InstallUpdate, AVerifiedFileRewrittenInPlaceStartsNothing) {
  make_ready();
  on_stop_ = [this] {
    // The same open file is rewritten at offset 5000 with its size kept, so the hash taken at the
    // start fails.
    std::fstream file(ready().path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(5000);
    file.put('!');
  };
  EXPECT_EQ(install_update(state_, steps_).error().sentence(),
            "O arquivo da atualização não passou na verificação.");
  EXPECT_TRUE(starts_.starts.empty());
}

// gate() runs the real check; manifest_requests counts the site's requests for the manifest path.
class VersionGate : public test::UpdateSite {
 protected:
  VersionGate() : test::UpdateSite(test_support::TestClock::manual) {}
  Result<void> gate() { return pairing::require_current_version(state_, settings_); }
  std::size_t manifest_requests() { return count_requests("/uploads/kivo/latest.json"); }
};

// The window includes second 600. One fetch at the start, none at +600, and the second fetch comes
// at +601.
TEST_F(VersionGate, FreshKnowledgeFetchesNothingForSixHundredSeconds) {
  ASSERT_TRUE(gate().has_value());
  EXPECT_EQ(manifest_requests(), 1U);
  platform_.manual_clock().advance(std::chrono::seconds(600));
  ASSERT_TRUE(gate().has_value());
  EXPECT_EQ(manifest_requests(), 1U);
  platform_.manual_clock().advance(std::chrono::seconds(1));
  ASSERT_TRUE(gate().has_value());
  EXPECT_EQ(manifest_requests(), 2U);
}

TEST_F(VersionGate, UnreachableSiteLetsSessionsGoButAKnownNewerVersionRefuses) {
  site_.script("GET", "/uploads/kivo/latest.json", kivo::test::ScriptedReply::json(503, "{}"));
  site_.script("GET", "/uploads/kivo/latest.json", kivo::test::ScriptedReply::json(503, "{}"));
  // Both 503 replies lead to a fetch with no clock advance. A failed fetch does not open a fresh
  // window, and an unreachable site does not block sessions.
  EXPECT_TRUE(gate().has_value());
  EXPECT_TRUE(gate().has_value());
  EXPECT_EQ(manifest_requests(), 2U);

  // A newer version whose download fails still refuses, and keeps refusing once the site is gone.
  site_.service().site_updates().set_offered_version("0.2.23");
  // The installer download 404s, yet the newer version named in the manifest is enough to refuse.
  site_.script("GET", "/uploads/kivo/Kivo-Cliente-Setup-Leve-0.2.23.exe",
               kivo::test::ScriptedReply::json(404, "{}"));
  const char* refused = "Há uma versão mais nova do Vimbo (0.2.23). Atualize para continuar.";
  EXPECT_EQ(gate().error().sentence(), refused);
  platform_.manual_clock().advance(std::chrono::seconds(601));
  // Once a newer version is known, a later 503 does not undo the refusal.
  site_.script("GET", "/uploads/kivo/latest.json", kivo::test::ScriptedReply::json(503, "{}"));
  EXPECT_EQ(gate().error().sentence(), refused);

  // A later manifest without a newer version lets sessions go again.
  site_.service().site_updates().set_offered_version("0.2.22");
  // A fresh manifest naming 0.2.22 clears the known newer version.
  platform_.manual_clock().advance(std::chrono::seconds(601));
  EXPECT_TRUE(gate().has_value());
}

// The page's check fetches a manifest that the site trickles out over about three seconds; a gate
// call whose knowledge is old meanwhile waits for that check and takes its attempt as its own,
// without fetching a manifest after the wait: it uses what the check recorded, and when the body
// was no manifest, the site has just been asked.
TEST_F(VersionGate, TakesTheManifestRequestOfTheCheckItWaitedFor) {
  const std::string refused = "Há uma versão mais nova do Vimbo (0.2.23). Atualize para continuar.";
  const struct {
    const char* name;
    const char* offered;
    bool manifest;     // else a body that is no manifest
    std::string gate;  // empty: the session goes ahead
    UpdateWord page;
  } rows[] = {
      {"no manifest, nothing newer known", "0.2.22", false, "", UpdateWord::unavailable},
      {"a newer manifest", "0.2.23", true, refused, UpdateWord::ready},
  };
  // The first call makes the knowledge fresh, so each row's 601-second advance makes it old again.
  ASSERT_TRUE(gate().has_value());
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    platform_.manual_clock().advance(std::chrono::seconds(601));
    site_.service().site_updates().set_offered_version(row.offered);
    auto trickled = kivo::test::ScriptedReply::json(
        200, row.manifest ? site_.service().site_updates().manifest_envelope()
                          : std::string(2000, 'x'));
    // Example: 2000 bytes / 30 + 1 = 67-byte pieces, so 30 pieces at 100 ms each, about three
    // seconds.
    trickled.piece_size = trickled.body.size() / 30 + 1;
    trickled.piece_pause = std::chrono::milliseconds(100);
    site_.script("GET", "/uploads/kivo/latest.json", trickled);

    const std::size_t before = manifest_requests();
    auto page = std::async(std::launch::async,
                           [this] { return check_and_download_update(state_, "client", settings_); });
    while (manifest_requests() == before) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto gated = gate();
    EXPECT_EQ(gated ? std::string() : std::string(gated.error().sentence()), row.gate);
    // Exactly one new request: the gate used the check's attempt and fetched nothing itself.
    EXPECT_EQ(manifest_requests(), before + 1);
    EXPECT_EQ(page.get().status, row.page);
  }
}

// A check downloading an installer that the site holds back: the gate, its manifest too old,
// fetches the manifest itself and refuses while the download still waits. The site's end then
// ends the download.
TEST_F(VersionGate, AnswersWithoutWaitingForAnotherChecksDownload) {
  // A site of its own, so the test can destroy it at the end while the download is still held
  // back. The settings copy points both origins at it.
  auto site = std::make_unique<kivo::test::ServiceDouble>();
  UpdateSettings settings = settings_;
  settings.origins = {site->url(), "https://localhost:" + std::to_string(site->port())};
  site->service().site_updates().set_offered_version("0.2.23");
  const std::string path = "/uploads/kivo/Kivo-Cliente-Setup-Leve-0.2.23.exe";
  auto held = kivo::test::ScriptedReply::json(
      200, devservice::SiteUpdates::installer("client", "0.2.23"));
  held.content_type = "application/octet-stream";
  held.stall_after = 1;
  site->script("GET", path, held);
  const auto requested = [&](std::string_view prefix) {
    std::size_t count = 0;
    for (const auto& request : site->requests()) count += request.path.starts_with(prefix) ? 1 : 0;
    return count;
  };

  auto page = std::async(std::launch::async,
                         [&] { return check_and_download_update(state_, "client", settings); });
  while (requested(path) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The advance comes after the download has begun. The gate's knowledge is then old, so it
  // fetches the manifest itself: two manifest requests in all.
  platform_.manual_clock().advance(std::chrono::seconds(601));
  EXPECT_EQ(pairing::require_current_version(state_, settings).error().sentence(),
            "Há uma versão mais nova do Vimbo (0.2.23). Atualize para continuar.");
  // The check is still pending, which shows the gate did not wait for it.
  EXPECT_EQ(page.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  EXPECT_EQ(requested("/uploads/kivo/latest.json"), 2U);
  EXPECT_EQ(requested(path), 1U);

  // Destroying the site ends the stalled download, and the check then reports outdated.
  site.reset();
  EXPECT_EQ(page.get().status, UpdateWord::outdated);
}

}  // namespace
}  // namespace kivo::update
