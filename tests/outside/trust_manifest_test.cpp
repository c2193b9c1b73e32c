// The signature check over the Linux trust manifest: real files under a temporary Windows root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/authenticode.h"
#include "core/elevated_runner.h"
#include "core/process_runner.h"
#include "support/fake_windows.h"
#include "support/temp_platform.h"

namespace kivo::core {
namespace {

namespace fs = std::filesystem;
using test_support::FakeProgram;
using test_support::FakeTrust;

// The numeric user id that the ownership tests give away files to, so that root no longer owns
// them.
constexpr uid_t nobody = 65534;

// Shortens a result to "embedded", "catalog", or the failure's sentence.
std::string outcome(const Result<TrustSource>& result) {
  if (!result) return result.error().sentence();
  return *result == TrustSource::embedded_signature ? "embedded" : "catalog";
}

const std::string not_found =
    "O Windows não encontrou assinatura digital ou catálogo válido para o componente "
    "(0x800B0100).";
const std::string not_trusted =
    "A assinatura digital do componente foi recusada pelo Windows (0x800B0004).";
const std::string bad_digest =
    "A assinatura digital do componente foi recusada pelo Windows (0x80096010).";
const std::string manifest_refused =
    "A assinatura digital do componente foi recusada pelo Windows (0x80096001).";

class TrustManifest : public ::testing::Test {
 protected:
  // Appends raw bytes, which changes a file's digest without moving it.
  void append(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::app | std::ios::binary);
    out << text;
  }

  test_support::TempPlatform platform_;
  test_support::FakeWindows windows_;
};

TEST_F(TrustManifest, EmbeddedLineWithMatchingDigestIsTrusted) {
  windows_.install(FakeProgram::wireguard, FakeTrust::embedded);
  EXPECT_EQ(outcome(verify_authenticode(windows_.path_of(FakeProgram::wireguard))), "embedded");
}

TEST_F(TrustManifest, CatalogueLineConfirmsAFileWithoutEmbeddedSignature) {
  windows_.install(FakeProgram::powershell, FakeTrust::catalog);
  EXPECT_EQ(outcome(verify_authenticode(windows_.path_of(FakeProgram::powershell))), "catalog");
}

TEST_F(TrustManifest, FileNotInTheManifestIsRefused) {
  windows_.install(FakeProgram::usbipd, FakeTrust::none);
  EXPECT_EQ(outcome(verify_authenticode(windows_.path_of(FakeProgram::usbipd))), not_found);
}

TEST_F(TrustManifest, ChangedContentIsRefused) {
  windows_.install(FakeProgram::wg, FakeTrust::embedded);
  windows_.install(FakeProgram::icacls, FakeTrust::catalog);
  // The same change goes to a file with an embedded line and to one confirmed by a catalogue; they
  // fail with different sentences.
  append(windows_.path_of(FakeProgram::wg), "# changed\n");
  append(windows_.path_of(FakeProgram::icacls), "# changed\n");
  EXPECT_EQ(outcome(verify_authenticode(windows_.path_of(FakeProgram::wg))), bad_digest);
  // A catalogue lists hashes: the changed file's hash is in none.
  EXPECT_EQ(outcome(verify_authenticode(windows_.path_of(FakeProgram::icacls))), not_found);
}

// One way a program file can be open to change: a non-root owner or a group- or others-writable
// mode.
struct OwnershipCase {
  const char* name;
  uid_t owner;
  mode_t mode;
};

class TrustManifestOwnership : public TrustManifest,
                               public ::testing::WithParamInterface<OwnershipCase> {};

TEST_P(TrustManifestOwnership, FileOthersCouldChangeIsRefusedWhateverTheManifestSays) {
  // Both kinds of trust line give way to the same refusal once others could change the file.
  for (const FakeTrust trust : {FakeTrust::embedded, FakeTrust::catalog}) {
    windows_.install(FakeProgram::usbip, trust);
    const fs::path file = windows_.path_of(FakeProgram::usbip);
    // Group 0 is kept, so only the owner or the mode differs from a trusted install.
    ASSERT_EQ(::chown(file.c_str(), GetParam().owner, 0), 0);
    ASSERT_EQ(::chmod(file.c_str(), GetParam().mode), 0);
    EXPECT_EQ(outcome(verify_authenticode(file)), not_trusted);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, TrustManifestOwnership,
                         ::testing::Values(OwnershipCase{"not_root_owned", nobody, 0755},
                                           OwnershipCase{"group_writable", 0, 0775},
                                           OwnershipCase{"others_writable", 0, 0757}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(TrustManifest, ManifestOthersCouldChangeTrustsNothing) {
  windows_.install(FakeProgram::wireguard, FakeTrust::embedded);
  const fs::path manifest = windows_.manifest_path();
  const fs::path program = windows_.path_of(FakeProgram::wireguard);

  // A manifest that a non-root user owns trusts nothing, even though its lines are unchanged.
  ASSERT_EQ(::chown(manifest.c_str(), nobody, 0), 0);
  EXPECT_EQ(outcome(verify_authenticode(program)), manifest_refused);

  ASSERT_EQ(::chown(manifest.c_str(), 0, 0), 0);
  // A group-writable manifest is refused too; only root-owned 0644 is trusted again below.
  ASSERT_EQ(::chmod(manifest.c_str(), 0664), 0);
  EXPECT_EQ(outcome(verify_authenticode(program)), manifest_refused);

  ASSERT_EQ(::chmod(manifest.c_str(), 0644), 0);
  EXPECT_EQ(outcome(verify_authenticode(program)), "embedded");
}

TEST_F(TrustManifest, ManifestThatIsALinkOrMalformedTrustsNothing) {
  windows_.install(FakeProgram::wireguard, FakeTrust::embedded);
  const fs::path manifest = windows_.manifest_path();
  const fs::path program = windows_.path_of(FakeProgram::wireguard);

  // One line that cannot be parsed spoils the whole manifest, including the valid line for this
  // program.
  append(manifest, "not a manifest line\n");
  EXPECT_EQ(outcome(verify_authenticode(program)), manifest_refused);

  // Rewrites a clean manifest, so the next refusal comes only from the link.
  windows_.write_trust_manifest();
  fs::rename(manifest, manifest.parent_path() / "real");
  // A manifest reached through a link is refused even when the file it reaches is the real,
  // well-formed manifest.
  fs::create_symlink("real", manifest);
  EXPECT_EQ(outcome(verify_authenticode(program)), manifest_refused);
}

TEST_F(TrustManifest, ListedDigestAtAnotherPlaceIsRefused) {
  windows_.install(FakeProgram::wireguard, FakeTrust::embedded);
  windows_.install(FakeProgram::powershell, FakeTrust::catalog);
  // Copies with the very same bytes, inside the root but not at the listed places.
  const fs::path copy_folder = windows_.root() / "Program Files" / "Other";
  fs::create_directories(copy_folder);
  fs::copy_file(windows_.path_of(FakeProgram::wireguard), copy_folder / "wireguard.exe");
  // The digests match the listed ones, but trust lines tie a digest to a place, so neither copy is
  // found.
  fs::copy_file(windows_.path_of(FakeProgram::powershell), copy_folder / "powershell.exe");
  EXPECT_EQ(outcome(verify_authenticode(copy_folder / "wireguard.exe")), not_found);
  EXPECT_EQ(outcome(verify_authenticode(copy_folder / "powershell.exe")), not_found);
}

TEST_F(TrustManifest, LinkAtTheListedPlaceIsJudgedByTheFileItReaches) {
  windows_.install(FakeProgram::wireguard, FakeTrust::embedded);
  const fs::path listed = windows_.path_of(FakeProgram::wireguard);
  // A link to the listed file from elsewhere reaches the listed file: trusted.
  const fs::path link_to_listed = platform_.root() / "wg-link.exe";
  fs::create_symlink(listed, link_to_listed);
  EXPECT_EQ(outcome(verify_authenticode(link_to_listed)), "embedded");

  // The listed place replaced by a link to a copy outside the root (in a folder only root can
  // change): refused.
  const fs::path outside_copy = windows_.root().parent_path() / "copy.exe";
  fs::copy_file(listed, outside_copy);
  fs::remove(listed);
  fs::create_symlink(outside_copy, listed);
  // The link at the listed place is judged by the file it reaches, which no line lists, so it is
  // not found.
  EXPECT_EQ(outcome(verify_authenticode(listed)), not_found);
}

struct FolderCase {
  const char* name;
  const char* folder;  // relative to the Windows root; "" is the root, ".." the folder above
  uid_t owner;
  mode_t mode;
  bool manifest;  // the folder holds the manifest: nothing is trusted then
};

class TrustManifestFolders : public TrustManifest,
                             public ::testing::WithParamInterface<FolderCase> {};

// Another user who can change a folder on the way can put other bytes at the program's place
// between the check and the run.
TEST_P(TrustManifestFolders, FolderOthersCouldChangeOnTheWayIsRefused) {
  windows_.install(FakeProgram::wireguard, FakeTrust::embedded);
  const fs::path program = windows_.path_of(FakeProgram::wireguard);
  // The program passes first, so any refusal below comes from the folder change alone.
  ASSERT_EQ(outcome(verify_authenticode(program)), "embedded");
  const fs::path folder = windows_.root() / GetParam().folder;
  struct stat before{};
  // The folder's mode is saved so it can be put back as it was, special bits included.
  ASSERT_EQ(::stat(folder.c_str(), &before), 0);
  ASSERT_EQ(::chown(folder.c_str(), GetParam().owner, 0), 0);
  ASSERT_EQ(::chmod(folder.c_str(), GetParam().mode), 0);
  // A folder on the manifest's own way makes the manifest refused; a folder only on the program's
  // way makes the program untrusted.
  EXPECT_EQ(outcome(verify_authenticode(program)),
            GetParam().manifest ? manifest_refused : not_trusted);
  // Putting back owner and mode makes the program trusted again, which shows the refusal came from
  // the folder.
  ASSERT_EQ(::chown(folder.c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(folder.c_str(), before.st_mode & 07777), 0);
  EXPECT_EQ(outcome(verify_authenticode(program)), "embedded");
}

INSTANTIATE_TEST_SUITE_P(
    Folders, TrustManifestFolders,
    ::testing::Values(FolderCase{"program_folder_of_another_user", "Program Files/WireGuard",
                                 nobody, 0755, false},
                      FolderCase{"program_folder_group_writable", "Program Files/WireGuard", 0,
                                 0775, false},
                      FolderCase{"folder_above_others_writable", "Program Files", 0, 0757, false},
                      FolderCase{"root_of_another_user", "", nobody, 0755, true},
                      FolderCase{"folder_above_the_root_sticky_for_all", "..", 0, 01777, true},
                      FolderCase{"manifest_folder_group_writable", "trust", 0, 0775, true}),
    [](const auto& test) { return std::string(test.param.name); });

// Whatever the path names after the check, the child runs the file that was checked: a script
// (its interpreter reads the checked file too) and a program of the system's own format.
TEST_F(TrustManifest, ACheckedProgramRunsTheBytesThatWereChecked) {
  const fs::path folder = windows_.root() / "Program Files" / "WireGuard";
  fs::create_directories(folder);
  // Writes or copies into a staged file and then renames it over the target, so the path names a
  // new file while a file already checked is left as it was.
  const auto put = [&](const fs::path& file, const fs::path& from, std::string_view text) {
    const fs::path staged = folder / "staged";
    if (from.empty()) {
      std::ofstream(staged, std::ios::binary) << text;
    } else {
      fs::copy_file(from, staged, fs::copy_options::overwrite_existing);
    }
    // Mode 0755 keeps the file free of group and others write, so the ownership rules do not
    // refuse it.
    fs::permissions(staged, fs::perms::owner_all | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read |
                                fs::perms::others_exec);
    fs::rename(staged, file);
  };
  struct Case {
    const char* name;
    fs::path from;  // a file to copy; empty: the script below
    std::string script;
  };
  // A shell script, which an interpreter opens again by path, and a native program copied from
  // /bin/echo.
  const Case cases[] = {{"script", {}, "#!/bin/sh\necho checked\nexit 0\n"},
                        {"executable", "/bin/echo", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path program = folder / "wg.exe";
    put(program, c.from, c.script);
    // Records the bytes now at this place as embedded-signed, so the check below passes.
    windows_.trust_file("Program Files/WireGuard/wg.exe", FakeTrust::embedded);
    const Result<CheckedProgram> checked = check_program(program);
    ASSERT_TRUE(checked) << checked.error().sentence();

    // From here the path names a script that prints "swapped" and exits 1, so any run that
    // reopened the path would fail the checks below.
    put(program, {}, "#!/bin/sh\necho swapped\nexit 1\n");
    const std::vector<std::string> arguments = {"checked"};
    // Each entry point is given the CheckedProgram, not the path, and must still print the checked
    // output.
    const auto output = run_process(*checked, arguments, "vpn.handshake_query",
                                    "A consulta local ao WireGuard", std::chrono::seconds(30));
    ASSERT_TRUE(output) << output.error().sentence();
    EXPECT_EQ(*output, "checked\n");
    const CapturedRun captured =
        capture_process(*checked, arguments, std::chrono::seconds(30), CaptureLimits{});
    EXPECT_EQ(captured.output, "checked\n");
    // Started as administrator too (the test runs as root): only the checked file exits with 0.
    EXPECT_TRUE(run_elevated(*checked, "checked").has_value());
  }
}

TEST_F(TrustManifest, MissingFileFolderOrFifoCannotBeOpened) {
  const std::string cannot_open =
      "Não foi possível abrir o componente para validar sua assinatura digital.";
  // Nothing is installed at this path yet, so the file is missing.
  EXPECT_EQ(outcome(verify_authenticode(windows_.path_of(FakeProgram::wg))), cannot_open);
  // A folder is not a file that can be opened for checking.
  EXPECT_EQ(outcome(verify_authenticode(windows_.root() / "Program Files")), cannot_open);
  const fs::path fifo = windows_.path_of(FakeProgram::wg);
  fs::create_directories(fifo.parent_path());
  // A FIFO at the program's path is refused like the rest, without the check blocking on it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  EXPECT_EQ(outcome(verify_authenticode(fifo)), cannot_open);
}

}  // namespace
}  // namespace kivo::core
