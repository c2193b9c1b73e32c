#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>

#include <gtest/gtest.h>

#include "app/diagnostics_modes.h"
#include "reports/journal_reader.h"
#include "support/temp_platform.h"

namespace kivo::reports {
namespace {

using nlohmann::json;

class JournalReader : public ::testing::Test {
 protected:
  JournalReader() {
    platform_.manual_clock().set_wall(std::chrono::system_clock::from_time_t(1767225600));
    std::filesystem::create_directories(logs());
  }

  std::filesystem::path logs() const { return platform_.local_app_data() / "KivoUSB" / "logs"; }
  void write(const std::string& name, const std::string& text) {
    std::ofstream(logs() / name, std::ios::binary) << text;
  }
  static std::string line(const std::string& role, const std::string& stage,
                          const std::string& outcome, const std::string& extra = "") {
    return R"({"role":)" + role + R"(,"stage":")" + stage + R"(","outcome":")" + outcome + "\"" +
           extra + "}\n";
  }
  json base(std::string_view edition = "client") {
    const auto text = read_diagnostics_journal(edition);
    EXPECT_TRUE(text.has_value()) << text.error().sentence();
    return json::parse(*text);
  }
  static std::vector<std::string> stages(const json& events) {
    std::vector<std::string> out;
    for (const auto& event : events) out.push_back(event["stage"]);
    return out;
  }

  test_support::TempPlatform platform_{test_support::TestClock::manual};
};

const UsbSummarySource no_usb = [] { return Result<json>(error_from_static("sem USB")); };

TEST_F(JournalReader, FullReportGoldenBytes) {
  write("diagnostics.previous.jsonl",
        line("\"client\"", "usb.share", "ok", R"(,"time":1767225000,"pid":77,"durationMs":12)"));
  write("diagnostics.jsonl",
        line("\"client\"", "connection.join", "error",
             R"(,"time":1767225100,"exitCode":-1,"count":null,"reasonCode":"join_failed","version":"0.2.22","extra":"x")") +
            line("\"technician\"", "connection.create", "ok"));
  const json remote = {{"state", "unavailable"}, {"role", "client"}};
  const auto report = build_diagnostics_report("client", remote, no_usb);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(*report, R"({
  "architecture": "x86_64",
  "createdAtUnix": 1767225600,
  "events": [
    {
      "durationMs": 12,
      "outcome": "ok",
      "pid": 77,
      "stage": "usb.share",
      "time": 1767225000
    },
    {
      "exitCode": -1,
      "outcome": "error",
      "reasonCode": "join_failed",
      "stage": "connection.join",
      "time": 1767225100,
      "version": "0.2.22"
    }
  ],
  "format": "kivo-diagnostic-1",
  "logTruncated": false,
  "platform": "windows",
  "recentErrors": [
    {
      "exitCode": -1,
      "outcome": "error",
      "reasonCode": "join_failed",
      "stage": "connection.join",
      "time": 1767225100,
      "version": "0.2.22"
    }
  ],
  "remoteSummary": {
    "role": "client",
    "state": "unavailable"
  },
  "role": "client",
  "usbSummary": {
    "status": "diagnostic_summary_unavailable"
  },
  "version": "0.2.22"
})");
}

TEST_F(JournalReader, NoJournalGivesEmptyArraysAndASummaryFromTheSource) {
  // Not even its folder: reading makes none.
  std::filesystem::remove_all(platform_.local_app_data() / "KivoUSB");
  const auto report = build_diagnostics_report(
      "technician", json::object(), [] { return Result<json>(json{{"b", 1}, {"a", {{"z", 1}, {"y", 2}}}}); });
  ASSERT_TRUE(report.has_value());
  const auto document = json::parse(*report);
  EXPECT_EQ(document["events"], json::array());
  EXPECT_EQ(document["recentErrors"], json::array());
  EXPECT_EQ(document["logTruncated"], false);
  EXPECT_NE(report->find(R"("remoteSummary": {},)"), std::string::npos);
  EXPECT_NE(report->find("\"usbSummary\": {\n    \"a\": {\n      \"y\": 2,\n      \"z\": 1\n    },\n    \"b\": 1\n  }"),
            std::string::npos)
      << *report;
  EXPECT_FALSE(std::filesystem::exists(platform_.local_app_data() / "KivoUSB"));
}

TEST_F(JournalReader, APreviousFileWithoutFinalLineEndStaysApart) {
  std::string previous = line("\"client\"", "usb.bind", "ok");
  previous.pop_back();
  write("diagnostics.previous.jsonl", previous);
  write("diagnostics.jsonl", line("\"client\"", "usb.unbind", "ok"));
  EXPECT_EQ(stages(base()["events"]), (std::vector<std::string>{"usb.bind", "usb.unbind"}));
}

TEST_F(JournalReader, LinesOfThisEditionAndThisProcessOnly) {
  const auto pid = std::to_string(::getpid());
  write("diagnostics.jsonl",
        line("\"client\"", "a.client", "ok") + line("\"technician\"", "a.technician", "ok") +
            line("null", "a.this_process", "ok", ",\"pid\":" + pid) +
            line("null", "a.earlier_run", "ok", ",\"pid\":1") +
            R"({"stage":"a.no_role","outcome":"ok","pid":)" + pid + "}\n" +
            line("null", "a.pid_as_text", "ok", ",\"pid\":\"" + pid + "\"") + "[1,2]\n" +
            "not json\n\n" + R"({"role":"client","stage":"a.crlf","outcome":"ok"})" "\r\n");
  EXPECT_EQ(stages(base("client")["events"]),
            (std::vector<std::string>{"a.client", "a.this_process", "a.no_role", "a.crlf"}));
  EXPECT_EQ(stages(base("technician")["events"]),
            (std::vector<std::string>{"a.technician", "a.this_process", "a.no_role"}));
}

TEST_F(JournalReader, ShortWordsAndIntegersTable) {
  const std::string s81(81, 's');
  write("diagnostics.jsonl",
        line("\"client\"", s81, "ok") + line("\"client\"", "a-b", "ok") +
            line("\"client\"", "a b", "ok") + line("\"client\"", "çao", "ok") +
            line("\"client\"", std::string(80, 's'), "ok",
                 R"(,"reasonCode":"bad-code","version":"0.2 22","time":1.5,"count":"3","exitCode":-1,"durationMs":1e3)") +
            R"({"role":"client","stage":"x","outcome":""})" "\n");
  const auto events = base()["events"];
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0], (json{{"stage", std::string(80, 's')}, {"outcome", "ok"}, {"exitCode", -1}}));
}

TEST_F(JournalReader, RingLimitsSetTheTruncatedFlag) {
  std::string text;
  for (int i = 0; i < 250; ++i) text += line("\"client\"", "ok.n" + std::to_string(i), "ok");
  write("diagnostics.jsonl", text);
  auto document = base();
  EXPECT_EQ(document["events"].size(), 200U);
  EXPECT_EQ(document["events"][0]["stage"], "ok.n50");
  EXPECT_EQ(document["recentErrors"].size(), 0U);
  EXPECT_EQ(document["logTruncated"], true);

  text.clear();
  for (int i = 0; i < 45; ++i) text += line("\"client\"", "e.n" + std::to_string(i), i == 44 ? "OK" : "error");
  write("diagnostics.jsonl", text);
  document = base();
  EXPECT_EQ(document["events"].size(), 45U);
  EXPECT_EQ(document["recentErrors"].size(), 40U);
  EXPECT_EQ(document["recentErrors"][0]["stage"], "e.n5");
  // Only the exact "ok" stays out of the errors.
  EXPECT_EQ(document["recentErrors"][39]["outcome"], "OK");
  EXPECT_EQ(document["logTruncated"], true);
}

TEST_F(JournalReader, OnlyTheFirstBytesOfALongFileAreRead) {
  std::string text = line("\"client\"", "first", "ok");
  const std::string filler = line("\"client\"", "filler", "ok");
  while (text.size() + filler.size() < kJournalReadLimit) text += filler;
  text.resize(kJournalReadLimit - 10);
  text += "\n" + line("\"client\"", "cut", "ok");  // crosses the limit
  text += line("\"client\"", "beyond", "ok");
  write("diagnostics.jsonl", text);
  const auto document = base();
  const auto all = stages(document["events"]);
  EXPECT_EQ(std::ranges::count(all, "cut"), 0);
  EXPECT_EQ(std::ranges::count(all, "beyond"), 0);
  EXPECT_EQ(document["logTruncated"], true);  // the 200-event ring, not the cut
}

TEST_F(JournalReader, ADocumentMadeBefore1970SaysZero) {
  platform_.manual_clock().set_wall(std::chrono::system_clock::time_point(-std::chrono::seconds(5)));
  EXPECT_EQ(base()["createdAtUnix"], 0);
}

TEST_F(JournalReader, AJournalThatCannotBeOpenedFails) {
  std::filesystem::create_directory(logs() / "diagnostics.jsonl");
  EXPECT_EQ(read_diagnostics_journal("client").error().sentence(),
            "Não foi possível ler o diagnóstico local.");
}

// What another user may have put in the journal's place: the reader neither follows it nor waits
// on it, and says it could not read the journal.
TEST_F(JournalReader, ALinkAFifoOrAFolderOfAnotherUserIsNotRead) {
  namespace fs = std::filesystem;
  const fs::path elsewhere = platform_.local_app_data() / "elsewhere";
  struct Case {
    const char* what;
    std::function<void()> plant;
    bool needs_root;  // giving a folder away takes root's rights
  };
  const Case cases[] = {
      {"the journal is a link",
       [&] {
         std::ofstream(elsewhere / "secret", std::ios::binary)
             << line("\"client\"", "secret.stage", "ok");
         fs::create_symlink(elsewhere / "secret", logs() / "diagnostics.jsonl");
       },
       false},
      {"the logs folder is a link",
       [&] {
         std::ofstream(elsewhere / "diagnostics.jsonl", std::ios::binary)
             << line("\"client\"", "secret.stage", "ok");
         fs::remove_all(logs());
         fs::create_directory_symlink(elsewhere, logs());
       },
       false},
      {"the journal is a FIFO", [&] { ASSERT_EQ(::mkfifo((logs() / "diagnostics.jsonl").c_str(), 0600), 0); },
       false},
      {"the logs folder is another user's",
       [&] {
         write("diagnostics.jsonl", line("\"client\"", "secret.stage", "ok"));
         ASSERT_EQ(::chown(logs().c_str(), 4242, 4242), 0);
       },
       true},
  };
  for (const auto& c : cases) {
    if (c.needs_root && ::geteuid() != 0) continue;
    fs::remove_all(logs());
    fs::remove_all(elsewhere);
    fs::create_directories(logs());
    fs::create_directories(elsewhere);
    c.plant();
    auto reading = std::async(std::launch::async, [] { return read_diagnostics_journal("client"); });
    const bool returned = reading.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!returned) {
      // Let a reader that waits for a writer go, so the test can end.
      const int writer = ::open((logs() / "diagnostics.jsonl").c_str(), O_WRONLY | O_NONBLOCK);
      reading.wait();
      ::close(writer);
    }
    EXPECT_TRUE(returned) << c.what;
    const auto result = reading.get();
    ASSERT_FALSE(result.has_value()) << c.what << ": " << *result;
    EXPECT_EQ(result.error().sentence(), "Não foi possível ler o diagnóstico local.") << c.what;
  }
}

TEST_F(JournalReader, DiagnoseReportPrintsTheReportOrTheSentence) {
  app::DiagnosticSources sources;
  sources.diagnostics_report = [](std::string_view edition, const json& summary) {
    return build_diagnostics_report(edition, summary, no_usb);
  };
  write("diagnostics.jsonl", line("\"technician\"", "ui.startup", "frontend_ready"));
  std::ostringstream out;
  std::ostringstream err;
  app::run_diagnostic_mode(app::DiagnosticMode::report, "technician", sources, out, err);
  EXPECT_EQ(err.str(), "");
  ASSERT_TRUE(out.str().ends_with("}\n"));
  const auto printed = json::parse(out.str());
  EXPECT_EQ(printed["remoteSummary"], (json{{"role", "technician"}, {"state", "unavailable"}}));
  EXPECT_EQ(printed["recentErrors"][0]["outcome"], "frontend_ready");

  std::filesystem::remove(logs() / "diagnostics.jsonl");
  std::filesystem::create_directory(logs() / "diagnostics.jsonl");
  out.str("");
  app::run_diagnostic_mode(app::DiagnosticMode::report, "technician", sources, out, err);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "Não foi possível ler o diagnóstico local.\n");
}

}  // namespace
}  // namespace kivo::reports
