// The USB/IP components under a temporary Windows root: the trust check before every run, the
// version check, the runner's stages and the UsbDk filter test.
#include "usb/components.h"

#include <sys/stat.h>

#include <fstream>

#include "base/crypto.h"
#include "base/hex.h"
#include "base/letter_case.h"
#include "kivo/build_config.h"
#include "usb/usbip_environment.h"
#include "windows_fixture.h"

namespace kivo::usb {
namespace {

namespace fs = std::filesystem;
using test_support::FakeProgram;
using test_support::FakeTrust;

// Registry key holding the installer's attestation for usbipd. The tests overwrite one of its
// values (Path, SHA256, PackageSHA256) at a time, or delete one, to see how each is judged.
const std::string attestation_key = "SOFTWARE\\KivoUSB\\TrustedComponents\\usbipd";
// Expected when the attestation lacks a value, as after its SHA256 value is deleted near the end
// of TrustTable.
const std::string unattested =
    "A procedência do componente USB não foi atestada. Repare o componente USB com o instalador "
    "oficial.";
// Expected for every attested digest that does not match: a truncated, lengthened or all-zero
// SHA256, or the client's package digest given as the server's.
const std::string changed =
    "O componente USB mudou desde a instalação oficial. Repare o componente USB com o instalador "
    "oficial.";

// Each test starts from both fake programs installed and attested, so both pass the trust check; a
// test then breaks one piece and expects one sentence.
class ComponentsTest : public WindowsFixture {
 protected:
  ComponentsTest() {
    for (const FakeProgram program : {FakeProgram::usbipd, FakeProgram::usbip}) {
      windows_.install(program);
      windows_.attest(program);
    }
  }
  // The installed server program inside the fake Windows root, under Program Files/usbipd-win.
  fs::path usbipd() const { return windows_.path_of(FakeProgram::usbipd); }
  // Upper-case hex SHA-256 of the file's current bytes, 64 characters. The table derives a
  // lower-case copy, a 63-character one (substr(1)) and a 65-character one (+"0") from it.
  std::string digest_of_usbipd() const {
    return base::ascii_upper(base::hex_lower(base::sha256(read(usbipd()))));
  }
  // Reads in binary mode so the digest covers the exact bytes; a file that cannot be opened reads
  // as an empty string.
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
};

// Checks run from location, through the attested values and the signature, to the file's size,
// each with its own sentence.
TEST_F(ComponentsTest, TrustTable) {
  EXPECT_EQ(sentence(verify_trusted_component(usbipd())), "success");

  // A copy outside Program Files is refused although its digest matches.
  const fs::path copy = windows_.root() / "usbipd.exe";
  // The copy lies in the Windows root itself, outside Program Files.
  fs::copy_file(usbipd(), copy);
  // The copy gets an embedded signature, so the only thing against it is where it lies.
  windows_.trust_file("usbipd.exe", FakeTrust::embedded);
  EXPECT_EQ(sentence(verify_trusted_component(copy)),
            "Componente USB fora da pasta de instalação protegida.");
  // A link inside Program Files to the installed file, and relative parts, are the same file.
  fs::create_symlink(usbipd(), windows_.root() / "Program Files" / "link.exe");
  // The link resolves to the installed file, so it passes as that file.
  EXPECT_EQ(sentence(verify_trusted_component(windows_.root() / "Program Files" / "link.exe")),
            "success");
  // The ".." step is resolved away, giving the same installed path.
  EXPECT_EQ(sentence(verify_trusted_component(usbipd().parent_path() / ".." / "usbipd-win" /
                                              "usbipd.exe")),
            "success");
  // Another file inside Program Files is no component.
  fs::copy_file(usbipd(), windows_.root() / "Program Files" / "other.exe");
  // Same bytes and inside Program Files, yet refused: the path itself must be a recognised
  // component.
  EXPECT_EQ(sentence(verify_trusted_component(windows_.root() / "Program Files" / "other.exe")),
            "O caminho não corresponde a um componente USB instalado e reconhecido.");
  // A path with no file gets the "unavailable" sentence, not the unrecognised-path one.
  EXPECT_EQ(sentence(verify_trusted_component(windows_.root() / "Program Files" / "none.exe")),
            "Componente USB indisponível.");

  // One attestation value to overwrite, the value written, and the sentence then expected for
  // usbipd.
  struct Case {
    std::string value_name;
    std::string value;
    std::string result;
  };
  // Worked cases: a lower-case SHA256 still succeeds, so case is ignored. Lengths 63 and 65 and
  // all zeros fail as changed. The usbip package digest given as usbipd's also fails.
  const Case cases[] = {
      {"Path", copy.string(), "O caminho do componente USB diverge da atestação do instalador."},
      {"Path", (windows_.root() / "missing.exe").string(),
       "O caminho atestado do componente USB não existe."},
      {"SHA256", base::ascii_lower(digest_of_usbipd()), "success"},
      {"SHA256", digest_of_usbipd().substr(1), changed},
      {"SHA256", digest_of_usbipd() + "0", changed},
      {"SHA256", std::string(64, '0'), changed},
      {"PackageSHA256", base::ascii_lower(build::usbipd_package_sha256), "success"},
      {"PackageSHA256", build::usbip_package_sha256, changed},
  };
  // Re-attesting before each case restores every value, so only the one written below differs;
  // otherwise a bad value from an earlier case would decide a later one.
  for (const Case& c : cases) {
    windows_.attest(FakeProgram::usbipd);
    // Values are written as a list of strings; each case writes a list of one.
    windows_.set_registry_value(attestation_key, c.value_name, {c.value});
    EXPECT_EQ(sentence(verify_trusted_component(usbipd())), c.result) << c.value_name << c.value;
  }

  // The value is deleted through the fake registry's files under root/registry, leaving the rest
  // of the attestation valid.
  windows_.attest(FakeProgram::usbipd);
  fs::remove(windows_.root() / "registry/HKLM/SOFTWARE/KivoUSB/TrustedComponents/usbipd/SHA256");
  EXPECT_EQ(sentence(verify_trusted_component(usbipd())), unattested);

  // The signature check's sentence passes unchanged.
  windows_.attest(FakeProgram::usbipd);
  // With no trust for the file, the signature check's sentence, code included, reaches the caller
  // unchanged.
  windows_.trust_file(test_support::FakeWindows::relative_path(FakeProgram::usbipd), FakeTrust::none);
  EXPECT_EQ(sentence(verify_trusted_component(usbipd())),
            "O Windows não encontrou assinatura digital ou catálogo válido para o componente "
            "(0x800B0100).");

  // An empty file is refused before hashing.
  std::ofstream(usbipd(), std::ios::trunc).close();
  // Trust and attestation are both set again after truncation, so only the zero size can refuse
  // the file.
  windows_.trust_file(test_support::FakeWindows::relative_path(FakeProgram::usbipd), FakeTrust::embedded);
  windows_.attest(FakeProgram::usbipd);
  EXPECT_EQ(sentence(verify_trusted_component(usbipd())), "Tamanho de componente USB inválido.");
}

// Worked rules: each pair matches ignoring case ('a' against 'A', 'B' against 'b'). Equal values
// still fail at 63 or 65 characters or with a non-hex 'g', so each value must be 64 hex digits. A
// different package digest fails.
TEST(ComponentDigests, MatchRules) {
  const std::string digest(64, 'a');
  const std::string package(64, 'B');
  EXPECT_TRUE(digests_match(digest, std::string(64, 'A'), package, std::string(64, 'b')));
  EXPECT_FALSE(digests_match(digest, digest, package.substr(1), package.substr(1)));
  EXPECT_FALSE(digests_match(std::string(64, 'g'), std::string(64, 'g'), package, package));
  EXPECT_FALSE(digests_match(digest + "a", digest + "a", package, package));
  EXPECT_FALSE(digests_match(digest, digest, package, std::string(64, 'C')));
}

// 5.3.0 must stand bounded by non-digits. "5.3.01" and "15.3.0" fail on the extra digit. A build
// suffix, trailing dots or a "v." prefix pass. Empty output fails.
TEST_F(ComponentsTest, VersionTable) {
  const std::pair<std::string, bool> cases[] = {
      {"usbipd-win 5.3.0+1a2b3c\n", true}, {"5.3.0.\n", true},  {"5.3.01", false},
      {"15.3.0", false},                   {"v.5.3.0..", true}, {"", false},
  };
  for (const auto& [output, accepted] : cases) {
    windows_.set_reply(FakeProgram::usbipd, {.standard_output = output});
    const auto checked = check_component_version(UsbComponent::server);
    if (accepted) {
      // An accepted version yields the path of the program that was checked.
      EXPECT_EQ(checked, Result<fs::path>(usbipd())) << output;
    } else {
      EXPECT_EQ(sentence(checked), "Versão USB incompatível. Esta bancada requer 5.3.0.") << output;
    }
  }
  // The version is asked with the single argument --version.
  EXPECT_EQ(windows_.calls(FakeProgram::usbipd).back().arguments,
            std::vector<std::string>{"--version"});
  // One usb.engine_version record per run: six cases, six records.
  EXPECT_EQ(records("usb.engine_version").size(), std::size(cases));

  // A component that fails its trust check is never started and writes no record.
  windows_.set_registry_value(attestation_key, "SHA256", {std::string(64, '0')});
  EXPECT_EQ(sentence(check_component_version(UsbComponent::server)), changed);
  // The call count stays at the six table runs: the program was never started.
  EXPECT_EQ(windows_.calls(FakeProgram::usbipd).size(), std::size(cases));
  // No record is added either, so the journal still holds six.
  EXPECT_EQ(records("usb.engine_version").size(), std::size(cases));
}

// Mode 0644 removes execute permission, so every start fails. The sentence carries error 13 and
// the step's subject.
TEST_F(ComponentsTest, StageAndSubjectPerFirstArgument) {
  // A component that cannot start names its step's subject.
  for (const FakeProgram program : {FakeProgram::usbipd, FakeProgram::usbip}) {
    ::chmod(windows_.path_of(program).c_str(), 0644);
  }
  struct Case {
    FakeProgram program;
    std::vector<std::string> arguments;
    std::string stage;
    std::string subject;
  };
  // Stage and subject depend on the program and the arguments. detach on usbip and on usbipd share
  // usb.detach but differ in subject. The two attach runs differ only by --once or --stop after
  // "--tcp-port 3240 attach". bind gets the general usb.engine_operation.
  const Case cases[] = {
      {FakeProgram::usbip, {"port", "2"}, "usb.import_status", "A consulta local do driver USBip"},
      {FakeProgram::usbipd, {"state"}, "usb.catalog", "O catálogo local usbipd state"},
      {FakeProgram::usbip, {"detach", "--port", "2"}, "usb.detach", "A desconexão do driver USBip"},
      {FakeProgram::usbipd, {"detach", "--busid", "1-2"}, "usb.detach",
       "A liberação do USB em uso pelo técnico"},
      {FakeProgram::usbip, {"--tcp-port", "3240", "attach", "--once"}, "usb.import_attach",
       "A importação USB pelo controlador USBip"},
      {FakeProgram::usbip, {"--tcp-port", "3240", "attach", "--stop"}, "usb.attach_stop",
       "O cancelamento da tentativa de importação USB"},
      {FakeProgram::usbipd, {"--version"}, "usb.engine_version",
       "A consulta de versão do componente USB local"},
      {FakeProgram::usbipd, {"bind"}, "usb.engine_operation", "O componente USB local"},
  };
  for (const Case& c : cases) {
    const auto run = run_engine_operation(windows_.path_of(c.program), c.arguments);
    // The << names the case by its first argument when the check fails.
    EXPECT_EQ(sentence(run), c.subject + " não pôde iniciar no Windows (erro 13). Consulte o log "
                                         "dessa etapa.")
        << c.arguments[0];
    const auto all = test_support::journal_records(platform_);
    // The stage shows only in the journal, so the newest record is checked after each run.
    EXPECT_EQ(all.back()["stage"], c.stage) << c.arguments[0];
  }
}

// Both programs reply with the same busy line on stderr and exit 1. Only the client's line is
// turned into a reason; the server's run keeps the general refusal and a null reasonCode.
TEST_F(ComponentsTest, OnlyTheClientsErrorLinesAreRead) {
  const test_support::FakeReply busy{.standard_error = "error: Device busy (already exported).\n",
                                     .exit_code = 1};
  windows_.set_reply(FakeProgram::usbipd, busy);
  windows_.set_reply(FakeProgram::usbip, busy);
  const std::vector<std::string> release{"detach", "--busid", "1-2"};
  EXPECT_EQ(sentence(run_engine_operation(usbipd(), release)),
            "O componente USB recusou a operação. Confira a instalação, o dispositivo e a "
            "compatibilidade.");
  EXPECT_TRUE(records("usb.detach").back()["reasonCode"].is_null());
  const std::vector<std::string> detach{"detach", "--port", "2"};
  // The client's busy line becomes an "already in use" sentence under its step's subject and the
  // reasonCode device_busy.
  EXPECT_TRUE(sentence(run_engine_operation(windows_.path_of(FakeProgram::usbip), detach))
                  .starts_with("A desconexão do driver USBip falhou: O dispositivo já está em uso"));
  EXPECT_EQ(records("usb.detach").back()["reasonCode"], "device_busy");
}

// Absent UpperFilters reads as false. Otherwise any entry must equal UsbDk ignoring case: "usbdk"
// and "USBDK" after "Other" count, "UsbDk2" does not.
TEST_F(ComponentsTest, UpperFiltersTable) {
  const std::string key =
      "SYSTEM\\CurrentControlSet\\Control\\Class\\{36fc9e60-c465-11cf-8056-444553540000}";
  EXPECT_EQ(usbdk_filter_present(), Result<bool>(false));  // no value
  const std::pair<std::vector<std::string>, bool> cases[] = {
      {{"UsbDk"}, true},           {{"usbdk"}, true},  {{"UsbDk2"}, false},
      {{"Other", "USBDK"}, true}, {{"Other"}, false},
  };
  for (const auto& [filters, present] : cases) {
    windows_.set_registry_value(key, "UpperFilters", filters);
    EXPECT_EQ(usbdk_filter_present(), Result<bool>(present)) << filters.front();
  }
  // An entry holding byte 0xFF and a 5000-character entry both give the refusal sentence rather
  // than false.
  windows_.set_registry_value(key, "UpperFilters", {"Usb\xff"});
  EXPECT_EQ(sentence(usbdk_filter_present()),
            "Não foi possível confirmar os filtros USB do Windows. Nenhum driver foi alterado.");
  windows_.set_registry_value(key, "UpperFilters", {std::string(5000, 'x')});
  EXPECT_EQ(sentence(usbdk_filter_present()),
            "Não foi possível confirmar os filtros USB do Windows. Nenhum driver foi alterado.");
}

TEST_F(ComponentsTest, EnvironmentOfBothComponents) {
  windows_.set_reply(FakeProgram::usbipd, {.standard_output = "5.3.0\n"});
  windows_.set_reply(FakeProgram::usbip, {.standard_output = "usbip 0.9.8.1\n"});
  EXPECT_EQ(usbip_environment_json(describe_usbip_environment()).dump(),
            R"({"serverAvailable":true,"clientAvailable":true,"serverVersion":"5.3.0",)"
            R"("clientVersion":"0.9.8.1","compatibility":"unverified","message":"Adaptador USB/IP )"
            R"(real. A compatibilidade de cada dispositivo e modo depende dos drivers e exige teste; )"
            R"(nenhum dispositivo foi capturado por este diagnóstico."})");

  // With both programs removed, each component gets its own install sentence. The environment
  // reports neither as available, with null versions.
  fs::remove(usbipd());
  fs::remove(windows_.path_of(FakeProgram::usbip));
  EXPECT_EQ(sentence(check_component_version(UsbComponent::server)),
            "Instale o usbipd-win 5.3.0 oficial no computador do cliente.");
  EXPECT_EQ(sentence(check_component_version(UsbComponent::client)),
            "Instale o USBip 0.9.8.1 oficial e seu driver assinado no computador do técnico.");
  const auto missing = usbip_environment_json(describe_usbip_environment());
  EXPECT_EQ(missing["serverAvailable"], false);
  EXPECT_EQ(missing["clientAvailable"], false);
  EXPECT_TRUE(missing["serverVersion"].is_null());
  EXPECT_TRUE(missing["clientVersion"].is_null());
  EXPECT_EQ(missing["compatibility"], "unverified");
}

}  // namespace
}  // namespace kivo::usb
