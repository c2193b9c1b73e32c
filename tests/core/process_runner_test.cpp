/*
 * Exercises run_process, which starts a program with arguments, an optional script on standard
 * input and a time limit. It returns the program's standard output, or an error whose sentence
 * names the subject, and writes one journal record for the stage. Each test writes a small shell
 * script into a fresh folder and reads the last journal record back. Cases cover output caps, the
 * script size limit, working folder, environment filtering, inherited descriptors and SIGPIPE,
 * start failures, exit codes mapped to sentences per stage, and time-outs that must end the
 * child's whole tree.
 */
#include "core/process_runner.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/manual_clock.h"
#include "core/https_client.h"
#include "core/journal.h"
#include "support/journal_records.h"
#include "support/service_double.h"
#include "support/temp_platform.h"

namespace kivo::core {
namespace {

using namespace std::chrono_literals;
using test_support::journal_records;
using test_support::TempPlatform;

// Error sentences begin with this subject, as every expected sentence below shows.
constexpr std::string_view subject = "A consulta local do driver USBip";

// Manual time that stands still until the child has written its ready file, so a time-out always
// finds the child, and what it started, running.
class ClockGatedByFile final : public base::Clock {
 public:
  explicit ClockGatedByFile(std::filesystem::path ready_file)
      : ready_file_(std::move(ready_file)) {}

  base::MonoTime now() const override { return manual_.now(); }
  std::chrono::system_clock::time_point wall_now() const override { return manual_.wall_now(); }
  // Polls for the ready file for up to about 10 s (10,000 × 1 ms), then advances manual time by d
  // at once. Once the file exists, a 12 s limit elapses without real waiting, and only after the
  // child started everything it was meant to.
  void sleep_for(base::Duration d) override {
    for (int i = 0; i < 10'000 && !std::filesystem::exists(ready_file_); ++i) {
      std::this_thread::sleep_for(1ms);
    }
    manual_.sleep_for(d);
  }

 private:
  std::filesystem::path ready_file_;
  // now and wall_now both read this clock, so time moves only through sleep_for.
  base::ManualClock manual_;
};

// Gone, or only a zombie waiting for whoever reaps orphans.
bool process_is_gone(int pid) {
  for (int i = 0; i < 10'000; ++i) {
    // The stat line is pid, name in parentheses, then state. A name may itself hold spaces or
    // parentheses, so the last ") " marks where the state letter begins.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t end_of_name = text.rfind(") ");
    // An empty or unreadable entry means the process is already gone from /proc.
    if (text.empty() || end_of_name == std::string::npos) return true;
    const char state = text[end_of_name + 2];
    // Z is a zombie and X a dead process; either counts as ended.
    if (state == 'Z' || state == 'X') return true;
    std::this_thread::sleep_for(1ms);
  }
  // Still running after about 10 s of polling.
  return false;
}

class ProcessRunner : public ::testing::Test {
 protected:
  // An executable shell script in its own folder of the temporary root.
  std::filesystem::path program(std::string_view body) {
    // Each program gets its own numbered folder. Files that scripts write into their working
    // folder, such as started, status and grandchild, therefore never collide between calls within
    // one test.
    const std::filesystem::path folder = platform_.root() / ("program" + std::to_string(++count_));
    std::filesystem::create_directories(folder);
    const std::filesystem::path file = folder / "component";
    std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
    // owner_all grants read, write and execute to the owner only, which makes the script runnable.
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
    return file;
  }

  // Defaults to stage usb.bind, no arguments, no script and a 12 s limit.
  Result<std::string> run(const std::filesystem::path& file, FixedText stage = "usb.bind",
                          std::optional<std::string_view> script = std::nullopt,
                          base::Duration limit = 12s) {
    return run_process(file, {}, stage, subject, limit, script);
  }

  // Gives null JSON when the journal is empty; otherwise the newest record.
  nlohmann::json last_record() {
    const auto records = journal_records(platform_);
    if (records.empty()) return nullptr;
    return records.back();
  }

  TempPlatform platform_;
  int count_ = 0;
};

TEST_F(ProcessRunner, SuccessGivesStandardOutputAndRecordsOk) {
  const std::vector<std::string> arguments{"two words", "", "x*"};
  // printf prints each argument followed by |, so the empty argument shows as || and x* arrives
  // unexpanded. That means no shell re-splits the arguments. The echo goes to standard error and
  // does not reach the result.
  const auto file = program(R"(printf '%s|' "$@"; echo ignored >&2)");
  const auto output = run_process(file, arguments, "usb.bind", subject, 12s);
  ASSERT_TRUE(output) << output.error().sentence();
  EXPECT_EQ(*output, "two words||x*|");

  const auto record = last_record();
  EXPECT_EQ(record["stage"], "usb.bind");
  EXPECT_EQ(record["outcome"], "ok");
  EXPECT_EQ(record["exitCode"], 0);
  EXPECT_EQ(record["reasonCode"], nullptr);
}

// The byte counts written to each pipe, and the sentence expected.
struct OutputCase {
  std::size_t standard_output;
  std::size_t standard_error;
  std::string_view failure;  // empty: success
};

TEST_F(ProcessRunner, OutputLimitsPerPipeAndTogether) {
  // 65,536 bytes on one pipe with 0 on the other succeeds. 65,536 + 1 and 40,000 + 30,000 pass the
  // combined cap and fail with the first sentence. 65,537 on a single pipe fails with the per-pipe
  // sentence. Both caps are therefore 65,536 bytes.
  const std::array<OutputCase, 7> cases{{
      {65'536, 0, ""},
      {0, 65'536, ""},
      {65'536, 1, "Resposta USB excedeu 64 KiB."},
      {40'000, 30'000, "Resposta USB excedeu 64 KiB."},
      {65'537, 0, "Resposta do componente USB excedeu 64 KiB."},
      {0, 65'537, "Resposta do componente USB excedeu 64 KiB."},
      {1'000'000, 0, "Resposta do componente USB excedeu 64 KiB."},
  }};
  for (const OutputCase& c : cases) {
    // head -c N /dev/zero writes exactly N zero bytes to the chosen pipe.
    const auto file =
        program("head -c " + std::to_string(c.standard_output) + " /dev/zero\nhead -c " +
                std::to_string(c.standard_error) + " /dev/zero >&2");
    const auto output = run(file);
    const std::string label =
        std::to_string(c.standard_output) + "+" + std::to_string(c.standard_error);
    if (c.failure.empty()) {
      ASSERT_TRUE(output) << label << ": " << output.error().sentence();
      EXPECT_EQ(output->size(), c.standard_output) << label;
    } else {
      ASSERT_FALSE(output) << label;
      EXPECT_EQ(output.error().sentence(), c.failure) << label;
      EXPECT_EQ(last_record()["outcome"], "error") << label;
      // An output overflow ends the run without recording an exit code.
      EXPECT_EQ(last_record()["exitCode"], nullptr) << label;
    }
  }
}

TEST_F(ProcessRunner, ScriptArrivesOnStandardInputUpToItsLimit) {
  const auto echo = program("cat");
  EXPECT_EQ(run(echo, "usb.bind", "linha 1\nlinha 2\n"), "linha 1\nlinha 2\n");

  const auto count = program("wc -c");
  // A script of exactly process_script_limit bytes is accepted, and wc -c confirms that every byte
  // reached the child.
  const std::string largest(process_script_limit, 's');
  const auto counted = run(count, "usb.bind", largest);
  ASSERT_TRUE(counted) << counted.error().sentence();
  EXPECT_EQ(std::stoul(*counted), process_script_limit);

  const auto records_before = journal_records(platform_).size();
  const auto marker = program("touch started");
  // One byte over the limit is refused before anything starts. The marker program never creates
  // its file, and no journal record is added.
  const auto refused = run(marker, "usb.bind", largest + "s");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().sentence(), "O script local excedeu o limite de 256 KiB.");
  EXPECT_FALSE(std::filesystem::exists(marker.parent_path() / "started"));
  EXPECT_EQ(journal_records(platform_).size(), records_before);
}

TEST_F(ProcessRunner, ChildThatStopsReadingItsScriptFailsTheRun) {
  // Closing standard input leaves the full-size script with nowhere to go. The run fails even
  // though the child exits 0, and the record keeps that 0 as exitCode.
  const auto file = program("exec 0<&-\nexit 0");
  const auto output = run(file, "usb.bind", std::string(process_script_limit, 's'));
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error().sentence(), "O Windows interrompeu o recebimento do script local.");
  EXPECT_EQ(last_record()["exitCode"], 0);
  EXPECT_EQ(last_record()["outcome"], "error");
}

TEST_F(ProcessRunner, ChildRunsInItsProgramFolder) {
  const auto file = program("pwd -P");
  // pwd -P prints the physical path, so it is compared with the canonical folder and symlinks in
  // the temporary root do not matter.
  EXPECT_EQ(run(file), std::filesystem::canonical(file.parent_path()).string() + "\n");
}

TEST_F(ProcessRunner, ChildGetsTheEnvironmentWithoutInjectionVariables) {
  // LD_KIVO_TEST is removed while XLD_KIVO_TEST stays, so LD_ matters only at the start of a name.
  // DOTNET_STARTUP_HOOKS is removed while DOTNET_CLI_TELEMETRY_OPTOUT stays, so removal is not by
  // the whole DOTNET_ prefix.
  const std::array<std::pair<const char*, bool>, 7> variables{{
      {"LD_KIVO_TEST", false},
      {"COR_ENABLE_PROFILING", false},
      {"CORECLR_PROFILER", false},
      {"DOTNET_STARTUP_HOOKS", false},
      {"KIVO_VISIBLE", true},
      {"DOTNET_CLI_TELEMETRY_OPTOUT", true},
      {"XLD_KIVO_TEST", true},
  }};
  // The variables go into the test's own environment, which the child inherits, and are cleared
  // right after the run so later tests do not see them.
  for (const auto& [name, visible] : variables) ::setenv(name, "1", 1);
  const auto output = run(program("env"));
  for (const auto& [name, visible] : variables) ::unsetenv(name);

  ASSERT_TRUE(output) << output.error().sentence();
  for (const auto& [name, visible] : variables) {
    // The pattern matches a variable on the first line or after a line feed, and the trailing
    // "=1\n" keeps a longer name from matching a shorter one.
    EXPECT_EQ(output->find("\n" + std::string(name) + "=1\n") != std::string::npos ||
                  output->starts_with(std::string(name) + "=1\n"),
              visible)
        << name;
  }
}

TEST_F(ProcessRunner, ChildGetsNoDescriptorOfTheProgramButItsStandardStreams) {
  // A pooled connection of the HTTPS client (libcurl opens its sockets without close-on-exec)
  // and a file opened the same way.
  test::ServiceDouble service(test::ServiceDouble::Certificate::development, {}, 10);
  const auto client = HttpsClient::create(pinned_client_settings(PinnedClientKind::pairing));
  ASSERT_TRUE(client);
  const auto reply = (*client)->fetch(HttpRequest(HttpMethod::get, service.url("/health")), 1024);
  ASSERT_TRUE(reply) << reply.error().reason;
  // Opened without O_CLOEXEC, so it survives exec unless the runner closes it.
  const platform::UniqueFd inherited(::open("/dev/null", O_RDONLY));
  ASSERT_TRUE(inherited);

  // What a child could inherit: the program's descriptors above 2 without close-on-exec, among
  // them the connection (else the check below proves nothing).
  std::string candidates;
  bool socket_among_them = false;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    const int flags = ::fcntl(fd, F_GETFD);
    // Skips the standard streams, closed numbers and descriptors already marked close-on-exec.
    // What remains would pass into a child untouched.
    if (fd <= 2 || flags < 0 || (flags & FD_CLOEXEC) != 0) continue;
    candidates += " " + std::to_string(fd);
    std::error_code gone;
    // Linux shows a socket's descriptor link as "socket:[inode]", which identifies the HTTPS
    // connection among the candidates.
    if (std::filesystem::read_symlink(entry.path(), gone).string().starts_with("socket:")) {
      socket_among_them = true;
    }
  }
  ASSERT_TRUE(socket_among_them) << candidates;

  // The child names each of them that it holds too (the same open file, not just the number).
  const std::string parent = "/proc/" + std::to_string(::getpid()) + "/fd/";
  // -ef compares device and inode, so the child echoes a number only when it holds the very same
  // open file as the parent. The trailing true keeps the exit status 0 when the last check fails.
  const auto output = run(program("for fd in" + candidates + "; do\n  [ /proc/$$/fd/$fd -ef " +
                                  parent + "$fd ] && echo $fd\ndone\ntrue"));
  ASSERT_TRUE(output) << output.error().sentence();
  EXPECT_EQ(*output, "");
}

TEST_F(ProcessRunner, ChildGetsTheDefaultBrokenPipeSignal) {
  // The program ignores SIGPIPE; its children must not inherit that (yes would then report a
  // write error and exit 1 instead of dying by the signal, 128 + 13).
  const auto file = program("(yes; echo $? > status) | head -c 3 > /dev/null\ncat status");
  EXPECT_EQ(run(file), "141\n");
}

TEST_F(ProcessRunner, MissingProgramFailsToStartWithTheSystemErrorNumber) {
  // A program that cannot start records start_failed, and the system error number takes exitCode's
  // place in both the record and the sentence.
  const auto output = run(platform_.root() / "missing" / "usbip.exe", "usb.import_attach");
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error().sentence(),
            "A consulta local do driver USBip não pôde iniciar no Windows (erro 2). Consulte o log "
            "dessa etapa.");
  const auto record = last_record();
  EXPECT_EQ(record["stage"], "usb.import_attach");
  EXPECT_EQ(record["outcome"], "start_failed");
  EXPECT_EQ(record["exitCode"], 2);  // ENOENT
}

// stage selects the wording, body is the script, and reason is the expected reasonCode, or null
// when absent.
struct ExitCase {
  FixedText stage;
  std::string_view body;
  std::string_view sentence;
  std::optional<std::string_view> reason;
  int exit_code;
};

TEST_F(ProcessRunner, NonZeroExitIsExplainedByStageAndCode) {
  // The same exit 1 reads differently for saved.startup and remote.firewall. For usb.detach and
  // usb.import_attach, the text on standard error picks the reason and fills the bracket,
  // including the Windows error 5. usb.bind maps 3, 4 and 255 to fixed sentences with no reason.
  const std::array<ExitCase, 12> cases{{
      {"saved.startup", "exit 1",
       "Não foi possível preparar o acesso em segundo plano no Windows (código 1). Envie um "
       "relatório para verificar a autorização.",
       "startup_runner_failed", 1},
      {"remote.firewall", "exit 1",
       "A consulta local do driver USBip falhou no Windows (código 1). Envie um relatório para "
       "verificar esta etapa.",
       "remote_io", 1},
      {"usb.firewall_query", "exit 2",
       "A consulta local do driver USBip falhou no Windows (código 2). Consulte o log de "
       "diagnóstico dessa etapa.",
       std::nullopt, 2},
      {"windows.powershell_read", "exit 3",
       "A consulta local do driver USBip falhou no Windows (código 3). Consulte o log de "
       "diagnóstico dessa etapa.",
       std::nullopt, 3},
      {"usb.detach", "echo 'error: Device busy (already exported).' >&2\nexit 1",
       "A consulta local do driver USBip falhou: O dispositivo já está em uso por outra "
       "importação. Libere o atendimento que o está usando e atualize a lista. [etapa usb.detach; "
       "motivo device_busy; saída 1]",
       "device_busy", 1},
      {"usb.import_attach", "echo 'error: Access is denied. (os error 5)' >&2\nexit 1",
       "A consulta local do driver USBip falhou: O Windows negou acesso ao componente USB. "
       "Confira a permissão administrativa e a política do software de segurança. [etapa "
       "usb.import_attach; motivo access_denied; saída 1; Windows 5]",
       "access_denied", 1},
      {"usb.import_status", "echo usage >&2\nexit 3",
       "A consulta local do driver USBip falhou: O componente não informou uma causa reconhecida. "
       "Copie o diagnóstico para verificar esta etapa; a importação não foi confirmada. [etapa "
       "usb.import_status; motivo engine_rejected; saída 3]",
       "engine_rejected", 3},
      {"usb.bind", "exit 3", "O componente USB requer permissão de administrador.", std::nullopt,
       3},
      {"usb.bind", "exit 4", "A operação USB foi cancelada.", std::nullopt, 4},
      {"usb.bind", "exit 255",
       "O componente USB recusou a operação. Confira a instalação, o dispositivo e a "
       "compatibilidade.",
       std::nullopt, 255},
      // A death by signal N is the exit code -N.
      {"remote.capture", "kill -9 $$",
       "A consulta local do driver USBip falhou no Windows (código -9). Envie um relatório para "
       "verificar esta etapa.",
       "remote_io", -9},
      {"usb.attach_stop", "kill -15 $$",
       "A consulta local do driver USBip falhou: O componente não informou uma causa reconhecida. "
       "Copie o diagnóstico para verificar esta etapa; a importação não foi confirmada. [etapa "
       "usb.attach_stop; motivo engine_rejected; saída -15]",
       "engine_rejected", -15},
  }};
  // Each case writes and runs its own program, so the last record always belongs to that run.
  for (const ExitCase& c : cases) {
    const auto output = run(program(c.body), c.stage);
    ASSERT_FALSE(output) << c.body;
    EXPECT_EQ(output.error().sentence(), c.sentence) << c.body;
    const auto record = last_record();
    EXPECT_EQ(record["stage"], c.stage.view()) << c.body;
    EXPECT_EQ(record["outcome"], "error") << c.body;
    EXPECT_EQ(record["exitCode"], c.exit_code) << c.body;
    if (c.reason) {
      EXPECT_EQ(record["reasonCode"], *c.reason) << c.body;
    } else {
      EXPECT_EQ(record["reasonCode"], nullptr) << c.body;
    }
  }
}

class ProcessRunnerTimeOut : public ProcessRunner {
 protected:
  // Runs a program that starts a long sleeper in its group, writes the sleeper's pid to
  // "grandchild" and then does what tail says; time stands still until that file is there.
  Result<std::string> run_with_grandchild(std::string_view tail,
                                          std::string_view start = "sleep 1000 &") {
    // Writing to a temporary name and renaming with mv makes grandchild appear complete, so the
    // gated clock never opens on a half-written pid.
    const auto file = program(std::string(start) +
                              "\necho $! > grandchild.tmp\nmv grandchild.tmp grandchild\n" +
                              std::string(tail));
    grandchild_file_ = file.parent_path() / "grandchild";
    ClockGatedByFile clock(grandchild_file_);
    // The gated clock lives on this stack frame, so the previous platform clock must be restored
    // before returning.
    base::Clock* const installed = std::exchange(platform::current().clock, &clock);
    auto output = run(file, "usb.import_status");
    platform::current().clock = installed;
    return output;
  }

  int grandchild() const {
    // Stays 0 when the file is missing or unreadable, which is why the tests assert a positive pid
    // before using it.
    int pid = 0;
    std::ifstream(grandchild_file_) >> pid;
    return pid;
  }

  std::filesystem::path grandchild_file_;
};

// The 12 seconds matches the default limit that run passes.
constexpr std::string_view time_out_sentence =
    "A consulta local do driver USBip excedeu 12 segundos. A operação foi interrompida; consulte "
    "o log de diagnóstico para identificar a etapa.";

TEST_F(ProcessRunnerTimeOut, EndsTheChildAndEverythingItStarted) {
  // exec replaces the shell with a second sleeper, so both the child and its grandchild are still
  // running when the 12 s limit expires.
  const auto output = run_with_grandchild("exec sleep 1000");
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error().sentence(), time_out_sentence);
  const auto record = last_record();
  EXPECT_EQ(record["outcome"], "timeout");
  EXPECT_EQ(record["reasonCode"], "process_timeout");
  // A timed-out run records no exit code.
  EXPECT_EQ(record["exitCode"], nullptr);
  ASSERT_GT(grandchild(), 0);
  EXPECT_TRUE(process_is_gone(grandchild()));
}

// A process started in a session of its own leaves the child's group; it is ended all the same,
// while the child still runs and after the child ended leaving it with the output pipe.
TEST_F(ProcessRunnerTimeOut, EndsWhatTheChildStartedInASessionOfItsOwn) {
  for (const std::string_view tail : {"exec sleep 1000", "exit 0"}) {
    // With exec sleep the child is still running at time-out. With exit 0 the child has already
    // ended while the setsid sleeper holds the output pipe.
    const auto output = run_with_grandchild(tail, "setsid sleep 1000 &");
    ASSERT_FALSE(output) << tail;
    EXPECT_EQ(output.error().sentence(), time_out_sentence) << tail;
    ASSERT_GT(grandchild(), 0) << tail;
    // A different session id confirms the grandchild left the child's group, so ending that group
    // alone would not reach it.
    EXPECT_NE(::getsid(grandchild()), ::getsid(0)) << tail;
    EXPECT_TRUE(process_is_gone(grandchild())) << tail;
    ::kill(grandchild(), SIGKILL);
  }
}

TEST_F(ProcessRunnerTimeOut, CountsWhileSomethingTheChildStartedHoldsItsOutput) {
  // The child exits at once, but the background sleeper still holds standard output. The run keeps
  // counting time until the limit, then ends the sleeper.
  const auto output = run_with_grandchild("exit 0");
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error().sentence(), time_out_sentence);
  EXPECT_EQ(last_record()["outcome"], "timeout");
  ASSERT_GT(grandchild(), 0);
  EXPECT_TRUE(process_is_gone(grandchild()));
}

}  // namespace
}  // namespace kivo::core
