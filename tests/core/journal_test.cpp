/*
 * Checks the diagnostics journal that DiagnosticEvent writes. Each event becomes one JSON line
 * with a fixed set of keys in alphabetical order. Lines are appended to a file under the
 * platform's local app data folder, and the file is rotated into a previous file once it passes a
 * size limit. The fixture drives time with a manual clock and resets the process-wide edition
 * around every case, so role starts out null. Results are read back through journal_lines and
 * journal_records. Other cases check that records are dropped without writing or waiting when the
 * folder is missing, unusable, linked or someone else's, that every exit writes exactly one
 * record, and that concurrent writers never interleave lines.
 */
#include "core/journal.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/tasks.h"
#include "core/edition.h"
#include "support/journal_records.h"
#include "support/temp_platform.h"

namespace kivo::core {
namespace {

using namespace std::chrono_literals;
using test_support::journal_file;
using test_support::journal_lines;
using test_support::journal_records;
using test_support::TempPlatform;
using test_support::TestClock;

class Journal : public ::testing::Test {
 protected:
  // The edition is process-wide state. Resetting it on both sides keeps a role set by one test, as
  // set_edition does below, from leaking into the next test's records.
  void SetUp() override { test_hooks::reset_edition_for_tests(); }
  void TearDown() override { test_hooks::reset_edition_for_tests(); }

  // The rotation target sits next to the journal file in the same logs folder. Tests compare it
  // with previous_diagnostics_journal_path and use it to check that rotation happened or did not.
  std::filesystem::path previous_file() const {
    return journal_file(platform_).parent_path() / "diagnostics.previous.jsonl";
  }

  // Time only moves when a test advances or sets this clock, so durationMs and time in each record
  // are exact and repeatable.
  TempPlatform platform_{TestClock::manual};
};

// Writes size copies of fill with no line feed, creating parent folders first. It is used to plant
// a journal or previous file of a chosen size, or a plain file where a folder should be.
void write_file_of_size(const std::filesystem::path& file, std::size_t size, char fill) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << std::string(size, fill);
}

TEST_F(Journal, LineHasEveryKeyInOrderWithNullsAndRoleOnceTheEditionIsSet) {
  const std::string pid = std::to_string(::getpid());
  {
    // Destroyed without finish, this event still writes its record from the destructor, with the
    // outcome given at construction. Because it is written before set_edition, its role stays
    // null.
    DiagnosticEvent event("windows.powershell_trust", "error");
    platform_.manual_clock().advance(2'345'999'999ns);  // rounds down to 2345 ms
  }
  // From here on records carry the edition as role, while the line already written keeps null.
  ASSERT_TRUE(set_edition(Edition::technician));
  {
    DiagnosticEvent event("usb.detach", "error");
    event.set_outcome("timeout");
    event.set_reason("process_timeout");
    event.set_exit_code(-1);
    // The largest std::uint64_t value. The expected line shows count printed in full as an
    // unsigned integer.
    event.set_count(18'446'744'073'709'551'615u);
    // 999,999 ns is under one millisecond, so durationMs truncates to 0. finish writes the record
    // now, and the destructor at the end of the scope writes nothing more.
    platform_.manual_clock().advance(999'999ns);
    event.finish();
  }

  const std::vector<std::string> lines = journal_lines(platform_);
  // Unset optional fields are written as null rather than left out, and pid is this test process's
  // own id.
  ASSERT_EQ(lines.size(), 2u);
  // ManualClock's wall starts at 2024-01-01T00:00:00Z.
  EXPECT_EQ(lines[0],
            R"({"count":null,"durationMs":2345,"exitCode":null,"outcome":"error","pid":)" + pid +
                R"(,"reasonCode":null,"role":null,"stage":"windows.powershell_trust",)"
                R"("time":1704067202,"version":"0.2.22"})");
  EXPECT_EQ(
      lines[1],
      R"({"count":18446744073709551615,"durationMs":0,"exitCode":-1,"outcome":"timeout","pid":)" +
          pid +
          R"(,"reasonCode":"process_timeout","role":"technician","stage":"usb.detach",)"
          R"("time":1704067202,"version":"0.2.22"})");

  // Reading the raw bytes checks what journal_lines cannot: each record ends in exactly one line
  // feed, with nothing before, between or after the two records.
  std::ifstream in(journal_file(platform_), std::ios::binary);
  const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(whole, lines[0] + "\n" + lines[1] + "\n");
}

TEST_F(Journal, TimeBefore1970IsZero) {
  // The wall clock is set 5 s before the epoch, and the time field is clamped to 0 instead of
  // going negative.
  platform_.manual_clock().set_wall(std::chrono::system_clock::time_point(-5s));
  DiagnosticEvent("ui.startup", "frontend_ready").finish();
  const auto records = journal_records(platform_);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["time"], 0);
}

TEST_F(Journal, FirstRecordCreatesTheProductAndLogsFolders) {
  // Nothing exists yet. The path functions already return the expected locations, and the folders
  // appear only with the first record.
  ASSERT_FALSE(std::filesystem::exists(platform_.local_app_data() / "KivoUSB"));
  EXPECT_EQ(diagnostics_journal_path(), journal_file(platform_));
  EXPECT_EQ(previous_diagnostics_journal_path(), previous_file());

  DiagnosticEvent("ui.startup", "frontend_ready").finish();

  EXPECT_TRUE(std::filesystem::is_directory(platform_.local_app_data() / "KivoUSB" / "logs"));
  EXPECT_EQ(journal_lines(platform_).size(), 1u);
}

TEST_F(Journal, FileOfExactlyTheLimitIsAppendedTo) {
  // 524,287 bytes is the largest size still appended to. The next test's 524,288 is the first size
  // that rotates.
  write_file_of_size(journal_file(platform_), 524'287, 'x');
  DiagnosticEvent("ui.startup", "ok").finish();

  EXPECT_FALSE(std::filesystem::exists(previous_file()));
  const auto lines = journal_lines(platform_);
  ASSERT_EQ(lines.size(), 1u);  // the filler has no line feed; the record follows it
  // The record follows the filler directly in the same file, which shows the file was neither
  // truncated nor rotated.
  EXPECT_TRUE(lines[0].starts_with(std::string(524'287, 'x') + R"({"count":null,)"));
}

TEST_F(Journal, FileOneByteOverTheLimitBecomesThePreviousOne) {
  // An existing previous file is replaced. After rotation it holds the old journal's 524,288
  // bytes, not its own 10, and the new journal holds only the new record.
  write_file_of_size(journal_file(platform_), 524'288, 'x');
  write_file_of_size(previous_file(), 10, 'o');
  DiagnosticEvent("ui.startup", "ok").finish();

  EXPECT_EQ(std::filesystem::file_size(previous_file()), 524'288u);
  const auto records = journal_records(platform_);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["stage"], "ui.startup");
}

TEST_F(Journal, NoFolderOrAnUnusableOneDropsTheRecordQuietly) {
  // With no local app data folder there is no journal path, and finish must return without
  // throwing or writing anything.
  platform_.folders().local_app_data_path.reset();
  EXPECT_EQ(diagnostics_journal_path(), std::nullopt);
  DiagnosticEvent("ui.startup", "ok").finish();

  // A folder name ending in a lone 0xff byte also yields no journal path. The check at the end
  // shows nothing was created under it.
  platform_.folders().local_app_data_path = platform_.local_app_data() / "bad\xff";
  EXPECT_EQ(diagnostics_journal_path(), std::nullopt);
  DiagnosticEvent("ui.startup", "ok").finish();

  // "logs" taken by a file: the folder cannot be made.
  platform_.folders().local_app_data_path = platform_.local_app_data();
  // The plain file blocks creation of the logs folder. The record is dropped, and the file keeps
  // its single byte.
  write_file_of_size(platform_.local_app_data() / "KivoUSB" / "logs", 1, 'x');
  DiagnosticEvent("ui.startup", "ok").finish();

  EXPECT_FALSE(std::filesystem::exists(platform_.local_app_data() / "bad\xff"));
  EXPECT_EQ(std::filesystem::file_size(platform_.local_app_data() / "KivoUSB" / "logs"), 1u);
}

// What another user may have put in the journal's place, seen from a program that may run as
// root: each case plants it over a file of someone else's, the journal writes one record, and that
// file keeps its bytes.
TEST_F(Journal, NoRecordGoesThroughALinkOrIntoAFolderOfAnotherUser) {
  namespace fs = std::filesystem;
  const fs::path product = platform_.local_app_data() / "KivoUSB";
  const fs::path logs = product / "logs";
  const fs::path victim = platform_.local_app_data() / "victim";
  const std::string victim_bytes = "root's own\n";
  // A folder holding the file that must not change; its path.
  const auto victim_file_in = [&](const fs::path& folder) {
    fs::create_directories(folder);
    std::ofstream(folder / "diagnostics.jsonl", std::ios::binary) << victim_bytes;
    return folder / "diagnostics.jsonl";
  };
  // Hands the folder to a user id other than the test's own. Only root may do that, so the cases
  // that use it are marked needs_root.
  const auto give_away = [](const fs::path& folder) {
    EXPECT_EQ(::chown(folder.c_str(), 4242, 4242), 0) << folder;
  };
  struct Case {
    const char* what;
    std::function<fs::path()> plant;
    bool needs_root;  // giving a folder away takes root's rights
  };
  // The three link cases put a symlink into victim at each level of the path: file, logs folder,
  // product folder. The two ownership cases keep real folders but give one of them away.
  const Case cases[] = {
      {"the journal file is a link",
       [&] {
         fs::create_directories(logs);
         const auto file = victim_file_in(victim);
         // If the journal followed this link when opening for append, the record would land at the
         // end of the victim file.
         fs::create_symlink(file, logs / "diagnostics.jsonl");
         return file;
       },
       false},
      {"the logs folder is a link",
       [&] {
         fs::create_directories(product);
         fs::create_directory_symlink(victim, logs);
         return victim_file_in(victim);
       },
       false},
      {"the product folder is a link",
       [&] {
         fs::create_directory_symlink(victim, product);
         return victim_file_in(victim / "logs");
       },
       false},
      {"the logs folder is another user's",
       [&] {
         const auto file = victim_file_in(logs);
         give_away(logs);
         return file;
       },
       true},
      {"the product folder is another user's",
       [&] {
         const auto file = victim_file_in(logs);
         give_away(product);
         return file;
       },
       true},
  };
  for (const auto& c : cases) {
    // Without root, chown to another user fails, so those cases are skipped rather than counted as
    // failures.
    if (c.needs_root && ::geteuid() != 0) continue;
    // Each case starts without a product folder or victim. remove_all deletes a symlink itself,
    // not its target, so one case's plant cannot hide another's result.
    fs::remove_all(product);
    fs::remove_all(victim);
    const fs::path file = c.plant();
    DiagnosticEvent("ui.startup", "ok").finish();
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, victim_bytes) << c.what;
  }
}

// Opening a FIFO for writing blocks until a reader appears. A journal that opened it plainly would
// hang forever, so the write runs on another thread and gets 10 s.
TEST_F(Journal, AFifoInTheFilesPlaceDropsTheRecordWithoutWaiting) {
  const auto file = journal_file(platform_);
  std::filesystem::create_directories(file.parent_path());
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  auto writing = std::async(std::launch::async, [] { DiagnosticEvent("ui.startup", "ok").finish(); });
  const bool returned = writing.wait_for(10s) == std::future_status::ready;
  if (!returned) {
    // Let a writer that waits for a reader go, so the test can end.
    const int reader = ::open(file.c_str(), O_RDONLY | O_NONBLOCK);
    writing.wait();
    ::close(reader);
  }
  EXPECT_TRUE(returned);
}

// Each way a step can end leaves exactly one line, with the outcome it had at that moment.
void step_returning_early(bool fail_early) {
  // With fail_early the event is destroyed still holding needs_admin. Otherwise finish writes ok,
  // and the destructor later adds nothing.
  DiagnosticEvent event("vpn.tunnel_install", "error");
  event.set_outcome("needs_admin");
  if (fail_early) return;
  event.set_outcome("ok");
  event.finish();
}

void step_throwing() {
  // The exception unwinds through the event's destructor, which writes the record with the
  // constructor's outcome, error, and the reason set before the throw.
  DiagnosticEvent event("usb.bind", "error");
  event.set_reason("remote_io");
  throw std::runtime_error("step failed");
}

TEST_F(Journal, EveryExitOfAStepWritesItsRecordOnce) {
  step_returning_early(true);
  step_returning_early(false);
  EXPECT_THROW(step_throwing(), std::runtime_error);
  {
    DiagnosticEvent first("saved.poll", "error");
    // After the move only moved writes. The second finish adds nothing, and the moved-from first
    // adds nothing at the end of the scope, so this block contributes exactly one record.
    DiagnosticEvent moved(std::move(first));
    moved.set_outcome("ok");
    moved.finish();
    moved.finish();
  }

  const auto records = journal_records(platform_);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0]["outcome"], "needs_admin");
  EXPECT_EQ(records[1]["outcome"], "ok");
  EXPECT_EQ(records[2]["stage"], "usb.bind");
  EXPECT_EQ(records[2]["outcome"], "error");
  EXPECT_EQ(records[2]["reasonCode"], "remote_io");
  EXPECT_EQ(records[3]["stage"], "saved.poll");
  EXPECT_EQ(records[3]["outcome"], "ok");
}

TEST_F(Journal, StepOfADroppedTaskStillLeavesItsRecord) {
  std::future<void> dropped;
  {
    base::TaskPool pool(1);
    std::promise<void> release;
    // The pool's only worker blocks on this gate, so the next task submitted stays in the queue.
    auto busy = pool.submit([gate = release.get_future()]() mutable { gate.wait(); });
    DiagnosticEvent event("connection.join", "error");
    event.set_outcome("connecting");
    // The event moves into the task's lambda. If the task never runs, destroying the lambda writes
    // the record with the outcome it had then: connecting.
    dropped = pool.submit([step = std::move(event)]() mutable { step.set_outcome("ok"); });

    // Shut the pool down while its only worker is still busy, so the queued step never runs.
    std::thread shutdown([&] { pool.shutdown(); });
    for (;;) {  // a task submitted once the shutdown has begun is dropped at once
      // A future that is ready at once means shutdown has begun, so the gate can be opened knowing
      // the queued step will be dropped.
      if (pool.submit([] {}).wait_for(0s) == std::future_status::ready) break;
      std::this_thread::sleep_for(1ms);
    }
    // Only now does the busy task end. The worker then finds the pool shutting down and discards
    // the queued step without running it.
    release.set_value();
    shutdown.join();
  }
  // The dropped task's promise is destroyed unfulfilled, so get throws std::future_error for a
  // broken promise.
  EXPECT_THROW(dropped.get(), std::future_error);

  const auto records = journal_records(platform_);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["stage"], "connection.join");
  EXPECT_EQ(records[0]["outcome"], "connecting");
}

// Eight threads write 250 events each, all destroyed without finish so the destructor writes. Each
// jthread joins at the end of the scope, before the records are read.
TEST_F(Journal, ParallelWritersLeaveOnlyWholeLines) {
  constexpr int threads = 8;
  constexpr int records_each = 250;
  {
    std::vector<std::jthread> writers;
    for (int t = 0; t < threads; ++t) {
      writers.emplace_back([t] {
        for (int i = 0; i < records_each; ++i) {
          DiagnosticEvent event("remote.capture", "ok");
          event.set_count(static_cast<std::uint64_t>(t * records_each + i));
        }
      });
    }
  }
  const auto records = journal_records(platform_);
  ASSERT_EQ(records.size(), static_cast<std::size_t>(threads * records_each));
  std::vector<bool> seen(threads * records_each, false);
  for (const auto& record : records) {
    // Every record parses as a whole object with all ten keys, so no line was cut short or merged
    // with another.
    ASSERT_EQ(record.size(), 10u);
    // Counts run from 0 to 1,999 with no repeats, so every record marks its own slot. at throws if
    // a count falls outside that range.
    seen.at(record["count"].get<std::size_t>()) = true;
  }
  // 2,000 marked slots means no record was lost or duplicated.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), threads * records_each);
}

// Pins the first and last outcome words and checks that no word appears twice anywhere in the
// list.
TEST(OutcomeWords, AreTheClosedListAndUnique) {
  EXPECT_EQ(outcome_words.front(), "ok");
  EXPECT_EQ(outcome_words.back(), "invalid_response");
  for (std::size_t i = 0; i < outcome_words.size(); ++i) {
    for (std::size_t j = i + 1; j < outcome_words.size(); ++j) {
      EXPECT_NE(outcome_words[i], outcome_words[j]);
    }
  }
}

}  // namespace
}  // namespace kivo::core
