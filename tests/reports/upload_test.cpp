#include <algorithm>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "account/account_operations.h"
#include "account_service.h"
#include "base/base64.h"
#include "commands/account_commands.h"
#include "commands/reports_commands.h"
#include "reports/upload.h"
#include "support/fake_registry.h"
#include "support/fake_windows.h"
#include "support/journal_records.h"
#include "support/patient_limits.h"
#include "support/service_double.h"
#include "support/temp_platform.h"
#include "usb/firewall_policy.h"
#include "usb/firewall_preparation.h"

namespace kivo::reports {
namespace {

using nlohmann::json;
using kivo::test::ScriptedReply;

json decoded_log(const json& upload) {
  const auto bytes = base::base64_decode(upload["logBase64"].get<std::string>());
  return json::parse(std::string(bytes->begin(), bytes->end()));
}

// Stage, outcome and reason code ("" for none) of each event.
json steps(const json& events) {
  json out = json::array();
  for (const auto& event : events) {
    out.push_back({event["stage"], event["outcome"], event.value("reasonCode", "")});
  }
  return out;
}

TEST(SanitizeEvent, Table) {
  const struct {
    const char* name;
    json event;
    std::optional<json> sanitized;
  } rows[] = {
      {"stage in the vocabulary, dots to underscores",
       {{"stage", "usb.share"}, {"outcome", "ok"}, {"version", "0.2.22"}, {"pid", 9}},
       json{{"stage", "usb_share"}, {"outcome", "ok"}, {"version", "0.2.22"}}},
      {"stage outside", {{"stage", "usb.shared"}, {"outcome", "ok"}}, std::nullopt},
      {"stage missing", {{"outcome", "ok"}}, std::nullopt},
      {"outcome not text", {{"stage", "ui.startup"}, {"outcome", 1}}, std::nullopt},
      {"outcome kept", {{"stage", "ui.startup"}, {"outcome", "frontend_ready"}},
       json{{"stage", "ui_startup"}, {"outcome", "frontend_ready"}, {"version", "unavailable"}}},
      {"other outcome",
       {{"stage", "ui.startup"}, {"outcome", "waiting"}, {"reasonCode", "up_to_date"}},
       json{{"stage", "ui_startup"}, {"outcome", "unclassified"}, {"version", "unavailable"},
            {"reasonCode", "up_to_date"}}},
      {"unclassified again", {{"stage", "ui.startup"}, {"outcome", "unclassified"}},
       json{{"stage", "ui_startup"}, {"outcome", "unclassified"}, {"version", "unavailable"}}},
      {"reason outside, integers",
       {{"stage", "update.check"}, {"outcome", "error"}, {"reasonCode", "secret_reason"},
        {"time", 5}, {"durationMs", 7}, {"exitCode", -1}, {"count", 2}, {"extra", "x"}},
       json{{"stage", "update_check"}, {"outcome", "error"}, {"version", "unavailable"},
            {"time", 5}, {"durationMs", 7}, {"exitCode", -1}, {"count", 2}}},
  };
  for (const auto& row : rows) EXPECT_EQ(sanitize_diagnostic_event(row.event), row.sanitized) << row.name;
  for (const char* version : {"01.2.3", "0.2", "0.2.22.1", "1.2.1234567", "a.b.c", "1..2"}) {
    EXPECT_EQ((*sanitize_diagnostic_event({{"stage", "ui.startup"}, {"outcome", "ok"}, {"version", version}}))["version"],
              "unavailable") << version;
  }
  EXPECT_EQ((*sanitize_diagnostic_event({{"stage", "ui.startup"}, {"outcome", "ok"}, {"version", "0.10.0"}}))["version"],
            "0.10.0");
}

TEST(FilterSummaries, RemoteAndUsbKeepOnlyValidMembers) {
  const json remote = {{"state", "connected"}, {"role", "technician"}, {"width", 1921},
                       {"height", 1080}, {"fps", 30}, {"quality", 101}, {"targetFps", 15},
                       {"bitrateKbps", 100000}, {"rttMs", 60001}, {"encodeMs", 4},
                       {"frames", 18446744073709551615ULL}, {"bytes", -1}, {"controlEnabled", true},
                       {"privacyEnabled", "yes"}, {"privacyPending", false},
                       {"settings", {{"mode", "fast"}, {"width", 1}}},
                       {"effectiveSettings", {{"mode", "auto"}, {"width", 1280}, {"height", 2000}, {"x", 1}}},
                       {"sessionId", "abc"}, {"message", "secret"}};
  EXPECT_EQ(filter_remote_summary(remote),
            (json{{"state", "connected"}, {"role", "technician"}, {"height", 1080}, {"fps", 30},
                  {"targetFps", 15}, {"bitrateKbps", 100000}, {"encodeMs", 4},
                  {"frames", 18446744073709551615ULL}, {"controlEnabled", true},
                  {"privacyPending", false}, {"effectiveSettings", {{"mode", "auto"}, {"width", 1280}}}}));
  EXPECT_EQ(filter_remote_summary({{"state", "lost"}}), json::object());
  EXPECT_EQ(filter_remote_summary("text"), json::object());

  json items = json::array();
  for (int i = 0; i < 7; ++i) items.push_back({{"eventId", 3}, {"reasonCode", "access_denied"}, {"eventTime", i}, {"text", "x"}});
  items.insert(items.begin(), {{"eventId", 4}, {"reasonCode", "access_denied"}});
  items.insert(items.begin(), {{"eventId", 3}, {"reasonCode", "other"}});
  const json usb = {{"usbdkFilterPresent", true}, {"usbipdServiceRunning", "no"},
                    {"status", "ok"}, {"vhciProblemCodes", {-1, 5, 65536, "7", 65535, 3}},
                    {"recentServerErrors", items}, {"machine", "PC-JOAO"}};
  const auto filtered = filter_usb_summary(usb);
  EXPECT_EQ(filtered["vhciProblemCodes"], (json{5, 65535, 3}));
  ASSERT_EQ(filtered["recentServerErrors"].size(), 5U);
  EXPECT_EQ(filtered["recentServerErrors"][0], (json{{"eventId", 3}, {"reasonCode", "access_denied"}, {"eventTime", 0}}));
  EXPECT_EQ(filtered.size(), 3U);  // usbdkFilterPresent and the two arrays
  EXPECT_EQ(filter_usb_summary({{"status", "diagnostic_summary_unavailable"}}),
            (json{{"status", "diagnostic_summary_unavailable"}}));
}

// Every free-text place and extra member of the report carries a secret; none reaches the upload.
TEST(DiagnosticsUpload, NothingOutsideTheAllowListIsSent) {
  const std::vector<std::string> canaries = {
      "tok_CANARY_9f8e7d6c5b4a", "-----BEGIN PRIVATE KEY-----CANARYKEY", "Senha#Canary123",
      "canario@example.com", "/home/canario/segredo", "C:\\Users\\canario"};
  json report = json::object();
  json event = {{"stage", "usb.share"}, {"outcome", "ok"}};
  for (std::size_t i = 0; i < canaries.size(); ++i) {
    event["extra" + std::to_string(i)] = canaries[i];
  }
  json events = json::array();
  for (const auto& canary : canaries) {
    auto e = event;
    e["reasonCode"] = canary;
    e["version"] = canary;
    events.push_back(e);
    events.push_back({{"stage", canary}, {"outcome", "ok"}});
    events.push_back({{"stage", "ui.startup"}, {"outcome", canary}});
  }
  report["events"] = events;
  report["recentErrors"] = events;
  json remote = {{"state", canaries[0]}, {"role", canaries[1]}, {"message", canaries[2]},
                 {"sessionId", canaries[3]}, {"settings", {{"mode", "auto"}, {"note", canaries[4]}}}};
  json usb = {{"status", canaries[0]}, {"vhciProblemCodes", canaries},
              {"recentServerErrors", {{{"eventId", 3}, {"reasonCode", "access_denied"}, {"message", canaries[5]}}}},
              {"path", canaries[4]}};
  report["remoteSummary"] = remote;
  report["usbSummary"] = usb;
  for (std::size_t i = 0; i < canaries.size(); ++i) report["x" + std::to_string(i)] = canaries[i];
  report["logTruncated"] = canaries[0];

  const auto upload = build_diagnostics_upload("client", report.dump());
  ASSERT_TRUE(upload.has_value());
  const std::string body = upload->dump();
  const std::string log = decoded_log(*upload).dump();
  for (const auto& canary : canaries) {
    EXPECT_EQ(body.find(canary), std::string::npos) << canary;
    EXPECT_EQ(log.find(canary), std::string::npos) << canary;
  }
  std::vector<std::string> keys;
  for (const auto& [key, value] : upload->items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"component", "errorCode", "logBase64", "logTruncated",
                                            "reasonCode", "role", "stage", "version"}));
}

TEST(DiagnosticsUpload, RecordAndSizeLoop) {
  json events = json::array();
  for (int i = 0; i < 30; ++i) events.push_back({{"stage", "usb.bind"}, {"outcome", "ok"}, {"count", i}});
  const json report = {{"events", events},
                       {"recentErrors", {{{"stage", "usb.bind"}, {"outcome", "error"}}}},
                       {"logTruncated", false}};
  const auto whole = build_diagnostics_upload("technician", report.dump());
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ((*whole)["logTruncated"], false);
  const auto whole_log = decoded_log(*whole);
  EXPECT_EQ(whole_log["events"].size(), 30U);
  const std::string whole_text = [&] {
    const auto bytes = base::base64_decode((*whole)["logBase64"].get<std::string>());
    return std::string(bytes->begin(), bytes->end());
  }();
  EXPECT_TRUE(whole_text.starts_with("{\n  \"events\": [\n    {\n      \"count\": 0,"));
  EXPECT_EQ((*whole)["component"], "application");
  EXPECT_EQ((*whole)["errorCode"], 0);
  EXPECT_EQ((*whole)["stage"], "runtime_manual");
  EXPECT_EQ((*whole)["reasonCode"], "user_requested");
  EXPECT_EQ(whole_log["format"], "kivo-runtime-diagnostic-1");
  EXPECT_EQ(whole_log["stageEncoding"], "dots_to_underscores");

  // A limit that fits ten fewer events drops the oldest ones first.
  const std::size_t smaller = whole_text.size() - 10 * (whole_text.size() - 600) / 30;
  const auto cut = build_diagnostics_upload("technician", report.dump(), smaller);
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ((*cut)["logTruncated"], true);
  const auto cut_log = decoded_log(*cut);
  EXPECT_LT(cut_log["events"].size(), 30U);
  EXPECT_EQ(cut_log["events"].back()["count"], 29);
  EXPECT_EQ(cut_log["recentErrors"].size(), 1U);

  // Errors go only once the events are gone; then nothing is left to drop.
  const json one_each = {{"events", {{{"stage", "usb.bind"}, {"outcome", "ok"}}}},
                         {"recentErrors", {{{"stage", "usb.bind"}, {"outcome", "error"}}}}};
  const auto both = build_diagnostics_upload("technician", one_each.dump());
  const auto both_size = base::base64_decode((*both)["logBase64"].get<std::string>())->size();
  const auto errors_only = build_diagnostics_upload("technician", one_each.dump(), both_size - 1);
  ASSERT_TRUE(errors_only.has_value()) << errors_only.error().sentence();
  EXPECT_EQ(decoded_log(*errors_only)["events"].size(), 0U);
  EXPECT_EQ(decoded_log(*errors_only)["recentErrors"].size(), 1U);
  EXPECT_EQ(build_diagnostics_upload("technician", report.dump(), 100).error().sentence(),
            "O relatório excedeu o limite permitido.");

  EXPECT_EQ(build_diagnostics_upload("admin", report.dump()).error().sentence(),
            "Aplicativo de diagnóstico inválido.");
  EXPECT_EQ(build_diagnostics_upload("client", "{").error().sentence(),
            "Não foi possível organizar o relatório.");
  // More events than the limit in the report sets the flag although nothing was dropped here.
  json many = report;
  for (int i = 0; i < 200; ++i) many["events"].push_back({{"stage", "outside.vocabulary"}, {"outcome", "ok"}});
  EXPECT_EQ((*build_diagnostics_upload("client", many.dump()))["logTruncated"], true);
}

TEST(ReportReceipt, OnlyTheExactFortySevenBytes) {
  const auto parse = [](std::string_view text) {
    return parse_report_receipt(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  };
  EXPECT_EQ(*parse(R"({"reportId":"0123456789abcdef0123456789abcdef"})"), "0123456789abcdef0123456789abcdef");
  for (const char* bad : {R"({"reportId":"0123456789ABCDEF0123456789abcdef"})",
                          R"({"reportId":"0123456789abcdef0123456789abcdeg"})",
                          R"({"reportid":"0123456789abcdef0123456789abcdef"})",
                          R"({"reportId":"0123456789abcdef0123456789abcdef"} )",
                          R"({ "reportId":"0123456789abcdef0123456789abcde"})", ""}) {
    EXPECT_EQ(parse(bad).error().sentence(), "O servidor não confirmou o relatório. Tente novamente.") << bad;
  }
}

// The firewall steps name their results in words of their own (a broad rule, profiles switched
// off, a port prepared or isolated); every record they write reaches the upload as written.
TEST(DiagnosticsUpload, TheFirewallStepsRecordsArriveAsWritten) {
  test_support::TempPlatform platform;
  test_support::FakeWindows windows;
  windows.install(test_support::FakeProgram::powershell);
  const auto prints = [&](std::string output) {
    windows.queue_reply(test_support::FakeProgram::powershell,
                        {.standard_output = std::move(output)});
  };
  prints(R"({"ready":true,"reasonCode":"prepared","reason":"Preparado.","enabledProfiles":0})");
  ASSERT_TRUE(usb::prepare_firewall().has_value());
  const usb::UsbConnection connection{"KivoC0123456789abcdef", "sess_0123456789abcdef0123",
                                      *vpn::parse_ipv4("10.78.4.5"), *vpn::parse_ipv4("10.78.4.6")};
  for (const char* answer : {R"("ready":true,"reasonCode":"isolated")",
                             R"("ready":false,"reasonCode":"broad_rule")",
                             R"("ready":false,"reasonCode":"blocked_rule")",
                             R"("ready":false,"reasonCode":"profiles_disabled")",
                             R"("ready":false,"reasonCode":"isolated")"}) {
    prints(std::string(R"({"rulesInspected":7,"reason":"Resposta.",)") + answer + "}");
    static_cast<void>(
        usb::query_firewall_policy(connection, "/Program Files/usbipd-win/usbipd.exe"));
  }

  json written = json::array();
  for (const auto& record : test_support::journal_records(platform)) {
    std::string stage = record["stage"];
    std::ranges::replace(stage, '.', '_');
    const json& reason = record["reasonCode"];
    written.push_back({stage, record["outcome"], reason.is_string() ? reason : json("")});
  }
  const auto report = build_diagnostics_report("client", json::object(), [] {
    return Result<json>(error_from_static("sem USB"));
  });
  ASSERT_TRUE(report.has_value());
  const auto upload = build_diagnostics_upload("client", *report);
  ASSERT_TRUE(upload.has_value());
  const json events = decoded_log(*upload)["events"];
  EXPECT_EQ(steps(events), written);
  json verdicts = json::array();
  for (const auto& step : steps(events)) {
    if (step[0] == "usb_firewall_prepare" || step[0] == "usb_firewall_policy") {
      verdicts.push_back(step);
    }
  }
  EXPECT_EQ(verdicts, (json{{"usb_firewall_prepare", "ok", "prepared"},
                            {"usb_firewall_policy", "ok", "isolated"},
                            {"usb_firewall_policy", "broad_rule", "broad_rule"},
                            {"usb_firewall_policy", "blocked_rule", "blocked_rule"},
                            {"usb_firewall_policy", "blocked_profiles", "profiles_disabled"},
                            {"usb_firewall_policy", "invalid_response", "isolated"}}));
}

class SendReport : public ::testing::Test {
 protected:
  SendReport() {
    settings_.site_origin = site_.url();
    settings_.client = test_support::with_patient_limits(
        core::site_client_settings(core::SiteClientKind::diagnostics_upload));
    sources_.edition = "client";
    sources_.remote_summary = [] { return json{{"state", "idle"}, {"role", ""}}; };
    sources_.build_report = [](std::string_view, const json& summary) -> Result<std::string> {
      return json{{"events", {{{"stage", "ui.startup"}, {"outcome", "ok"}}}},
                  {"remoteSummary", summary},
                  {"logTruncated", false}}
          .dump();
    };
  }
  Result<nlohmann::ordered_json> send() { return send_diagnostics_report(sources_, settings_); }
  std::string sentence() {
    const auto reply = send();
    return reply ? "ok:" + reply->get<std::string>() : reply.error().sentence();
  }

  test_support::TempPlatform platform_;
  kivo::test::ServiceDouble site_;
  UploadSettings settings_;
  ReportSources sources_;
};

TEST_F(SendReport, PostsTheRecordAndRepliesTheReference) {
  const auto reply = send();
  ASSERT_TRUE(reply.has_value()) << reply.error().sentence();
  EXPECT_EQ(site_.service().site_updates().report_ids(), std::vector<std::string>{reply->get<std::string>()});
  const auto request = site_.requests().at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/kivo/diagnostico");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_FALSE(request.has_header("User-Agent"));
  const auto body = json::parse(request.body);
  EXPECT_EQ(request.body, body.dump());  // compact, members sorted
  EXPECT_EQ(body["role"], "client");
  EXPECT_EQ(decoded_log(body)["remoteSummary"], (json{{"state", "idle"}}));
}

TEST_F(SendReport, ReplyTable) {
  const std::string receipt = R"({"reportId":"0123456789abcdef0123456789abcdef"})";
  const struct {
    const char* name;
    ScriptedReply reply;
    const char* sentence;
  } rows[] = {
      {"201 receipt", ScriptedReply::json(201, receipt), "ok:0123456789abcdef0123456789abcdef"},
      {"200 receipt", ScriptedReply::json(200, receipt), "O servidor não confirmou o relatório. Tente novamente."},
      {"302", ScriptedReply::redirect(site_.url("/x")), "O servidor não confirmou o relatório. Tente novamente."},
      {"receipt and line end", ScriptedReply::json(201, receipt + "\n"),
       "O servidor não confirmou o relatório. Tente novamente."},
      {"upper-case reference", ScriptedReply::json(201, R"({"reportId":"0123456789ABCDEF0123456789abcdef"})"),
       "O servidor não confirmou o relatório. Tente novamente."},
      {"body cut", [&] { auto r = ScriptedReply::json(201, receipt); r.abort_after = 20; return r; }(),
       "O envio do relatório foi interrompido. Tente novamente."},
  };
  for (const auto& row : rows) {
    site_.script("POST", "/kivo/diagnostico", row.reply);
    EXPECT_EQ(sentence(), row.sentence) << row.name;
  }
}

TEST_F(SendReport, UndeclaredLengthsAreReadOnlyUpToTheReceipt) {
  const std::string receipt = R"({"reportId":"0123456789abcdef0123456789abcdef"})";
  auto chunked = ScriptedReply::json(201, receipt);
  chunked.chunked = true;
  chunked.piece_size = 10;
  site_.script("POST", "/kivo/diagnostico", chunked);
  EXPECT_EQ(sentence(), "ok:0123456789abcdef0123456789abcdef");
  chunked.body = receipt + "\n";
  site_.script("POST", "/kivo/diagnostico", chunked);
  EXPECT_EQ(sentence(), "Resposta de diagnóstico inválida. Tente novamente.");
  chunked.body = receipt.substr(0, 46);
  site_.script("POST", "/kivo/diagnostico", chunked);
  EXPECT_EQ(sentence(), "O servidor não confirmou o relatório. Tente novamente.");
}

TEST_F(SendReport, NoReplyAndFailingReports) {
  settings_.site_origin = "https://127.0.0.1:" + std::to_string(kivo::test::closed_port());
  EXPECT_EQ(sentence(), "Não foi possível enviar o relatório. Verifique a conexão e tente novamente.");
  settings_.site_origin = site_.url();
  auto build = sources_.build_report;
  sources_.build_report = [](std::string_view, const json&) -> Result<std::string> {
    return error_from_static("Não foi possível ler o diagnóstico local.");
  };
  EXPECT_EQ(sentence(), "Não foi possível ler o diagnóstico local.");
  sources_.build_report = [](std::string_view, const json&) -> Result<std::string> {
    throw std::runtime_error("lost");
  };
  EXPECT_EQ(sentence(), "A leitura do relatório foi interrompida.");
  EXPECT_EQ(get_diagnostics_report(sources_).error().sentence(), "A leitura do diagnóstico foi interrompida.");
  // The flag is free after each of those: the next upload goes through.
  sources_.build_report = build;
  EXPECT_TRUE(sentence().starts_with("ok:"));
}

TEST_F(SendReport, ASecondPressIsRefusedAtOnceAndTheFirstGoesOn) {
  auto slow = ScriptedReply::json(201, R"({"reportId":"00000000000000000000000000000001"})");
  slow.delay = std::chrono::milliseconds(500);
  site_.script("POST", "/kivo/diagnostico", slow);
  auto first = std::async(std::launch::async, [this] { return sentence(); });
  while (site_.request_count() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(sentence(), "O relatório já está sendo enviado. Aguarde.");
  EXPECT_EQ(first.get(), "ok:00000000000000000000000000000001");
  EXPECT_EQ(site_.request_count(), 1U);
}

// The account requests of a technician who mistypes the password, signs in, pairs and signs out,
// against the account service of the same double; the report is read from the journal they left.
class SignInReport : public SendReport {
 protected:
  SignInReport() {
    registry_.set_texts("SOFTWARE\\Microsoft\\Cryptography", "MachineGuid",
                        {"3f2504e0-4f89-11d3-9a0c-0305e82c3301"});
    platform::current().registry = &registry_;
    sources_ = report_sources(
        "technician", [] { return json::object(); },
        [] { return Result<json>(error_from_static("sem USB")); });
  }

  account::AccountEndpoint endpoint() {
    account::AccountEndpoint endpoint;
    endpoint.base_url = site_.url(account::account_service_path);
    endpoint.new_client = [] {
      return core::HttpsClient::create(test_support::with_patient_limits(
          core::site_client_settings(core::SiteClientKind::account)));
    };
    return endpoint;
  }

  test_support::FakeRegistry registry_;
};

TEST_F(SignInReport, TheAccountRequestsReachTheUploadWithTheirReasonsAndNoSecret) {
  const auto& technician = site_.service().account().options();
  const std::string mistyped = "Senha#Errada-2026";
  account::AuthState state(endpoint());
  EXPECT_EQ(account::login_technician(state, technician.email, base::Secret::from(mistyped), false)
                .status,
            account::AuthWord::signed_out);
  ASSERT_EQ(account::login_technician(state, technician.email,
                                      base::Secret::from(technician.password), false)
                .status,
            account::AuthWord::active);
  const std::string token = site_.service().account().sessions().at(0).token;
  ASSERT_EQ(account::auth_status_refresh(state).status, account::AuthWord::active);
  ASSERT_TRUE(account::request_pairing_ticket(state).has_value());
  ASSERT_TRUE(account::auth_logout(state, {}).has_value());

  const auto reply = send();
  ASSERT_TRUE(reply.has_value()) << reply.error().sentence();
  const auto requests = site_.requests();
  ASSERT_EQ(requests.back().path, "/kivo/diagnostico");
  const std::string body = requests.back().body;
  const json log = decoded_log(json::parse(body));
  EXPECT_EQ(steps(log["events"]), (json{{"account_login", "error", "status_401"},
                                        {"account_login", "ok", ""},
                                        {"account_validate", "ok", ""},
                                        {"account_pairing_ticket", "ok", ""},
                                        {"account_logout", "ok", ""}}));
  EXPECT_EQ(steps(log["recentErrors"]), (json{{"account_login", "error", "status_401"}}));
  const std::string text = log.dump();
  for (const std::string& secret : {mistyped, technician.password, technician.email, token}) {
    EXPECT_EQ(body.find(secret), std::string::npos) << secret;
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
}

TEST_F(SendReport, GetReplyIsTheReportTextAsOneString) {
  const auto reply = get_diagnostics_report(sources_);
  ASSERT_TRUE(reply.has_value());
  ASSERT_TRUE(reply->is_string());
  EXPECT_EQ(json::parse(reply->get<std::string>())["remoteSummary"]["state"], "idle");
}

}  // namespace
}  // namespace kivo::reports
