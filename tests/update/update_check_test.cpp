#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "manifest_fixture.h"
#include "pairing/version_gate.h"
#include "update/update_check.h"
#include "update_fixture.h"

namespace kivo::update {
namespace {

using kivo::test::ScriptedReply;

class UpdateCheck : public test::UpdateSite {
 protected:
  explicit UpdateCheck(test_support::TestClock clock = test_support::TestClock::system)
      : test::UpdateSite(clock) {}
  UpdateStatus check(std::string_view edition = "technician") {
    return check_and_download_update(state_, edition, settings_);
  }
  void offer(std::string version) { site_.service().site_updates().set_offered_version(version); }
  std::optional<ReadyInstaller> ready() {
    std::lock_guard lock(state_.ready_installer_mutex);
    return state_.ready_installer;
  }
  std::string latest() {
    std::lock_guard lock(state_.latest_version_mutex);
    return state_.latest_version.value_or("<none>");
  }
  bool checked() {
    std::lock_guard lock(state_.last_checked_mutex);
    return state_.last_checked.has_value();
  }
  std::string installer(std::string_view edition = "technician",
                        std::string_view version = "0.2.23") {
    return devservice::SiteUpdates::installer(edition, version);
  }
};

ScriptedReply binary(int status, std::string body) {
  ScriptedReply reply = ScriptedReply::json(status, std::move(body));
  reply.content_type = "application/octet-stream";
  return reply;
}

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(UpdateCheck, StateTableAcrossChecks) {
  // Not newer: up to date, nothing recorded, no folder made.
  auto status = check();
  EXPECT_EQ(serialize_update_status(status), R"({"status":"up_to_date","version":null})");
  EXPECT_FALSE(state_.update_available.load());
  EXPECT_TRUE(checked());
  EXPECT_TRUE(records().empty());
  EXPECT_FALSE(std::filesystem::exists(updates_folder()));
  const auto manifest_request = site_.requests().at(0);
  EXPECT_TRUE(manifest_request.path == "/uploads/kivo/latest.json");
  EXPECT_EQ(manifest_request.header("Cache-Control"), "no-cache");
  EXPECT_FALSE(manifest_request.has_header("User-Agent"));

  // Newer: the installer comes down verified to its final name.
  offer("0.2.23");
  status = check("technician");
  EXPECT_EQ(serialize_update_status(status), R"({"status":"ready","version":"0.2.23"})");
  ASSERT_TRUE(ready().has_value());
  EXPECT_EQ(ready()->path, final_path("technician", "0.2.23"));
  EXPECT_EQ(ready()->artifact.url,
            site_.url("/uploads/kivo/Kivo-Tecnico-Setup-Leve-0.2.23.exe"));
  EXPECT_EQ(read_all(ready()->path), installer());
  EXPECT_EQ(latest(), "0.2.23");
  EXPECT_EQ(folder_names(), std::vector<std::string>{final_path("technician", "0.2.23").filename()});
  ASSERT_EQ(records().size(), 1U);
  EXPECT_EQ(records()[0]["stage"], "update.download");
  EXPECT_EQ(records()[0]["outcome"], "ok");

  // A verified file at the final name is used again without a download.
  site_.clear_log();
  EXPECT_EQ(check().status, UpdateWord::ready);
  EXPECT_EQ(request_paths(), std::vector<std::string>{"/uploads/kivo/latest.json"});

  // The site unreachable: the known version stays, the ready installer is forgotten.
  site_.script("GET", "/uploads/kivo/latest.json", ScriptedReply::json(503, "{}"));
  status = check();
  EXPECT_EQ(serialize_update_status(status), R"({"status":"outdated","version":"0.2.23"})");
  EXPECT_FALSE(ready().has_value());
  EXPECT_TRUE(std::filesystem::exists(final_path("technician", "0.2.23")));
  const auto last = records().back();
  EXPECT_EQ(last["stage"], "update.check");
  EXPECT_EQ(last["outcome"], "error");
  EXPECT_EQ(last["reasonCode"], "update_check_unavailable");

  // Back to the running version: up to date clears everything and leaves the old file.
  offer("0.2.22");
  EXPECT_EQ(check().status, UpdateWord::up_to_date);
  EXPECT_EQ(latest(), "<none>");
  EXPECT_FALSE(state_.update_available.load());
  EXPECT_TRUE(std::filesystem::exists(final_path("technician", "0.2.23")));
}

TEST_F(UpdateCheck, FailureWithoutKnownVersionIsUnavailable) {
  for (auto reply : {ScriptedReply::json(304, ""), ScriptedReply::redirect(site_.url("/x")),
                     ScriptedReply::json(200, std::string(16385, ' '))}) {
    site_.script("GET", "/uploads/kivo/latest.json", reply);
    EXPECT_EQ(serialize_update_status(check()), R"({"status":"unavailable","version":null})");
  }
  EXPECT_FALSE(checked());
  EXPECT_EQ(records().size(), 3U);
}

TEST_F(UpdateCheck, RefusedManifestsSendNoInstallerRequestAndWriteNothing) {
  offer("0.2.23");
  const std::string good = site_.service().site_updates().manifest_envelope();
  const std::string payload = site_.service().site_updates().manifest_payload();
  auto tampered = nlohmann::json::parse(payload);
  tampered["artifacts"]["technician"]["bytes"] = 200000;
  const std::string bodies[] = {
      good + "x",                                                           // envelope
      test::signed_envelope(payload),                                      // another key
      test::envelope_of(tampered.dump(), std::vector<std::uint8_t>(64, 0)),  // signature
      "\xEF\xBB\xBF" + good,                                               // byte-order mark
  };
  for (const auto& body : bodies) {
    site_.script("GET", "/uploads/kivo/latest.json", ScriptedReply::json(200, body));
    EXPECT_EQ(check().status, UpdateWord::unavailable);
  }
  // A manifest naming an installer elsewhere is refused as well.
  auto elsewhere = nlohmann::json::parse(payload);
  elsewhere["artifacts"]["client"]["url"] = "https://evil.test/uploads/kivo/Kivo-Cliente-Setup-Leve-0.2.23.exe";
  settings_.key = test::test_public_key();
  site_.script("GET", "/uploads/kivo/latest.json",
               ScriptedReply::json(200, test::signed_envelope(elsewhere.dump())));
  EXPECT_EQ(check().status, UpdateWord::unavailable);

  EXPECT_EQ(count_requests("/uploads/kivo/Kivo-"), 0U);
  EXPECT_FALSE(std::filesystem::exists(updates_folder()));
  EXPECT_FALSE(state_.update_available.load());
}

TEST_F(UpdateCheck, InstallerBodiesOutsideTheArtifactAreRefusedUnwritten) {
  offer("0.2.23");
  const std::string path = "/uploads/kivo/Kivo-Cliente-Setup-Leve-0.2.23.exe";
  const std::string good = installer("client");
  std::string not_mz = good;
  not_mz[0] = 'X';
  const ScriptedReply replies[] = {
      binary(200, good + "x"),
      binary(200, good.substr(1)),
      binary(200, not_mz),
      ScriptedReply::json(404, "{}"),
  };
  for (const auto& reply : replies) {
    site_.script("GET", path, reply);
    EXPECT_EQ(serialize_update_status(check("client")),
              R"({"status":"outdated","version":"0.2.23"})");
    EXPECT_TRUE(checked());
  }
  EXPECT_TRUE(folder_names().empty());
  // Another edition word fails once the manifest is newer.
  EXPECT_EQ(check("admin").status, UpdateWord::outdated);
}

TEST_F(UpdateCheck, AFileThatFailsIsSetAsideAndALinkIsKept) {
  offer("0.2.23");
  std::filesystem::create_directories(updates_folder());
  const auto target = final_path("client", "0.2.23");
  std::ofstream(target) << "old contents";
  EXPECT_EQ(check("client").status, UpdateWord::ready);
  const auto names = folder_names();
  ASSERT_EQ(names.size(), 2U);
  EXPECT_TRUE(names[0].starts_with(".invalid-") && names[0].ends_with(".bin")) << names[0];
  EXPECT_EQ(names[0].size(), std::string(".invalid-0123456789abcdef.bin").size());
  EXPECT_EQ(read_all(updates_folder() / names[0]), "old contents");
  EXPECT_EQ(read_all(target), installer("client"));

  // A link at the final name (to a file that exists) makes the check fail and stays.
  std::filesystem::remove(target);
  const auto elsewhere = platform_.root() / "elsewhere.exe";
  std::ofstream(elsewhere) << "elsewhere";
  std::filesystem::create_symlink(elsewhere, target);
  EXPECT_EQ(check("client").status, UpdateWord::outdated);
  EXPECT_TRUE(std::filesystem::is_symlink(target));
  EXPECT_EQ(read_all(elsewhere), "elsewhere");
}

// A folder that someone besides the system may change is refused: nothing is downloaded or
// written into it.
TEST_F(UpdateCheck, FoldersOnlyTheSystemMayChange) {
  offer("0.2.23");
  const auto program_files = updates_folder().parent_path().parent_path();
  const auto product = updates_folder().parent_path();
  const auto elsewhere = platform_.root() / "elsewhere";
  const struct {
    const char* name;
    std::function<void()> plant;
  } rows[] = {
      {"Program Files writable by the group",
       [&] {
         std::filesystem::permissions(program_files, std::filesystem::perms::group_write,
                                      std::filesystem::perm_options::add);
       }},
      {"Kivo USB of another user",
       [&] {
         std::filesystem::create_directory(product);
         hand_to_another_user(product);
       }},
      {"Updates of another user",
       [&] {
         std::filesystem::create_directories(updates_folder());
         hand_to_another_user(updates_folder());
       }},
      {"Updates writable by everyone",
       [&] {
         std::filesystem::create_directories(updates_folder());
         std::filesystem::permissions(updates_folder(), std::filesystem::perms::all);
       }},
      {"Kivo USB a link to a system folder",
       [&] {
         std::filesystem::create_directories(elsewhere / "Updates");
         std::filesystem::create_directory_symlink(elsewhere, product);
       }},
      {"a file in place of Updates",
       [&] {
         std::filesystem::create_directory(product);
         std::ofstream(updates_folder()) << "x";
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove_all(product);
    std::filesystem::remove_all(elsewhere);
    std::filesystem::permissions(program_files, std::filesystem::perms(0755));
    row.plant();
    EXPECT_EQ(check("client").status, UpdateWord::outdated);
    EXPECT_EQ(count_requests("/uploads/kivo/Kivo-"), 0U);
    EXPECT_FALSE(std::filesystem::exists(elsewhere / "Updates" / final_path("client", "0.2.23").filename()));
    EXPECT_FALSE(std::filesystem::exists(final_path("client", "0.2.23")));
  }
  // Put right, the same folders serve.
  std::filesystem::remove_all(product);
  std::filesystem::permissions(program_files, std::filesystem::perms(0755));
  EXPECT_EQ(check("client").status, UpdateWord::ready);
}

// A waiting installer with the right bytes that someone besides the system may rewrite is not
// reused: a new download takes its name and it is set aside.
TEST_F(UpdateCheck, AWaitingInstallerOthersMayChangeIsReplaced) {
  offer("0.2.23");
  const auto target = final_path("client", "0.2.23");
  const struct {
    const char* name;
    std::function<void()> plant;
  } rows[] = {
      {"of another user", [&] { hand_to_another_user(target); }},
      {"writable by everyone",
       [&] { std::filesystem::permissions(target, std::filesystem::perms(0777)); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove_all(updates_folder());
    std::filesystem::create_directories(updates_folder());
    std::ofstream(target, std::ios::binary) << installer("client");
    std::filesystem::permissions(target, std::filesystem::perms::owner_all);
    row.plant();
    const std::size_t downloads = count_requests("/uploads/kivo/Kivo-");
    EXPECT_EQ(check("client").status, UpdateWord::ready);
    EXPECT_EQ(count_requests("/uploads/kivo/Kivo-"), downloads + 1);
    const auto names = folder_names();
    ASSERT_EQ(names.size(), 2U);
    EXPECT_TRUE(names[0].starts_with(".invalid-")) << names[0];
    struct stat placed {};
    ASSERT_EQ(::lstat(target.c_str(), &placed), 0);
    EXPECT_EQ(placed.st_uid, 0U);
    EXPECT_EQ(placed.st_mode & 077, 0U);
  }
  // The system's own file is reused without a download.
  const std::size_t downloads = count_requests("/uploads/kivo/Kivo-");
  EXPECT_EQ(check("client").status, UpdateWord::ready);
  EXPECT_EQ(count_requests("/uploads/kivo/Kivo-"), downloads);
}

TEST_F(UpdateCheck, WithoutProgramFilesTheCheckIsOutdated) {
  std::filesystem::remove_all(platform_.root() / "windows" / "Program Files");
  offer("0.2.23");
  EXPECT_EQ(check().status, UpdateWord::outdated);
  EXPECT_EQ(count_requests("/uploads/kivo/Kivo-"), 0U);
}

TEST_F(UpdateCheck, TwoChecksBringOneInstaller) {
  offer("0.2.23");
  const std::string path = "/uploads/kivo/Kivo-Tecnico-Setup-Leve-0.2.23.exe";
  ScriptedReply slow = binary(200, installer());
  slow.delay = std::chrono::milliseconds(300);
  site_.script("GET", path, slow);
  auto first = std::async(std::launch::async, [this] { return check(); });
  // The second starts once the first has sent its manifest request.
  while (site_.request_count() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto second = std::async(std::launch::async, [this] { return check(); });
  EXPECT_EQ(first.get().status, UpdateWord::ready);
  EXPECT_EQ(second.get().status, UpdateWord::ready);
  // Downloads run one at a time: the second found the first's verified file.
  EXPECT_EQ(count_requests("/uploads/kivo/latest.json"), 2U);
  EXPECT_EQ(count_requests(path), 1U);
}

// The installer request ends at its whole time limit, the least time or as long as its size takes
// at the floor rate, and within it once the transfer stalls. Scaled here: a least time of 2 s
// and a stall limit of 1 byte/s over 3 s; the manifest request keeps its patient limit.
TEST_F(UpdateCheck, InstallerRequestEndsAtItsTimeLimitOrWhenItStalls) {
  settings_.installer_least_time = std::chrono::seconds(2);
  settings_.installer_stall = {1, std::chrono::seconds(3)};
  offer("0.2.23");
  const std::string path = "/uploads/kivo/Kivo-Tecnico-Setup-Leve-0.2.23.exe";
  const std::uint64_t size = installer().size();
  ScriptedReply trickle = binary(200, installer());
  trickle.piece_size = size / 12 + 1;
  // At least 7 s in all, with pauses well inside the stall limit.
  trickle.piece_pause = std::chrono::milliseconds(600);
  ScriptedReply stopped = binary(200, installer());
  stopped.stall_after = 1;  // libcurl averages over its last seconds: a small start stalls soon
  const struct {
    const char* name;
    std::uint64_t floor_rate;
    ScriptedReply reply;
    UpdateWord status;
  } rows[] = {
      {"a trickle within the 60 s its size takes at the floor rate", size / 60, trickle,
       UpdateWord::ready},
      {"the same trickle past the least time, its size taking 1 s", size, trickle,
       UpdateWord::outdated},
      {"a transfer that stops within its time limit", size / 60, stopped, UpdateWord::outdated},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove(final_path("technician", "0.2.23"));
    settings_.installer_floor_rate = row.floor_rate;
    site_.script("GET", path, row.reply);
    EXPECT_EQ(check().status, row.status);
    if (row.status == UpdateWord::ready) continue;
    EXPECT_TRUE(folder_names().empty());
    EXPECT_EQ(records().back()["stage"], "update.check");
    EXPECT_EQ(records().back()["reasonCode"], "update_check_unavailable");
  }
}

// A check that learnt 0.2.23 waits for its download behind another check's download, which a
// second site holds back; meanwhile the version gate, its knowledge old, records what the site
// now offers. Once the held download ends, the waiting check brings its installer, and offers it
// only when the state still names 0.2.23: an installer of a version the program no longer asks
// for must not become the one install_update starts.
class OvertakenCheck : public UpdateCheck {
 protected:
  OvertakenCheck() : UpdateCheck(test_support::TestClock::manual) {}
};

TEST_F(OvertakenCheck, ItsInstallerIsOfferedOnlyWhileTheStateNamesItsVersion) {
  struct Case {
    std::string learnt_later;
    std::string status;
    std::optional<std::string> ready_version;
  };
  const std::vector<Case> cases = {
      {"0.2.22", R"({"status":"up_to_date","version":null})", std::nullopt},
      {"0.2.24", R"({"status":"outdated","version":"0.2.24"})", std::nullopt},
      {"0.2.23", R"({"status":"ready","version":"0.2.23"})", "0.2.23"},
  };
  const std::string path = "/uploads/kivo/Kivo-Tecnico-Setup-Leve-0.2.23.exe";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.learnt_later);
    std::filesystem::remove(final_path("technician", "0.2.23"));
    UpdateState state;
    const auto last_checked = [&state] {
      std::lock_guard lock(state.last_checked_mutex);
      return state.last_checked;
    };

    auto holding = std::make_unique<kivo::test::ServiceDouble>();
    UpdateSettings holding_settings = settings_;
    holding_settings.origins = {holding->url(),
                                "https://localhost:" + std::to_string(holding->port())};
    holding->service().site_updates().set_offered_version("0.2.23");
    ScriptedReply held = binary(200, installer());
    held.stall_after = 1;
    holding->script("GET", path, held);
    auto other = std::async(std::launch::async, [&] {
      return check_and_download_update(state, "technician", holding_settings);
    });
    const auto other_downloading = [&] {
      for (const auto& request : holding->requests()) {
        if (request.path == path) return true;
      }
      return false;
    };
    while (!other_downloading()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    // The waiting check has recorded its manifest once last_checked shows this instant.
    platform_.manual_clock().advance(std::chrono::seconds(1));
    offer("0.2.23");
    site_.script("GET", path, binary(200, installer()));  // served whatever the site offers then
    auto waiting = std::async(std::launch::async, [&] {
      return check_and_download_update(state, "technician", settings_);
    });
    while (last_checked() != platform_.manual_clock().now()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    offer(c.learnt_later);
    platform_.manual_clock().advance(std::chrono::seconds(601));
    (void)pairing::require_current_version(state, settings_);

    holding.reset();
    (void)other.get();  // its download ends without an installer
    EXPECT_EQ(serialize_update_status(waiting.get()), c.status);
    std::lock_guard lock(state.ready_installer_mutex);
    EXPECT_EQ(state.ready_installer ? std::optional(state.ready_installer->version) : std::nullopt,
              c.ready_version);
  }
}

}  // namespace
}  // namespace kivo::update
