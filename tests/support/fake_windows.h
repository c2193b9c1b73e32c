// A temporary Windows root for tests, with the outside programs the program runs placed at
// their fixed places as real executable files (shell scripts), and the trust manifest that lists
// them.
//
// Each fake program logs every call (its arguments, standard input, environment and working
// folder; one log per call) and answers as the test set: standard output, standard error, exit
// code, a delay, or a hang until it is killed. Replies are per program: queued replies answer
// the next calls in order, then the program's standing reply answers every other call.
//
// While it lives it installs, over the current platform, the Linux facilities over its root: the
// Windows root, the manifest trust check, the registry (machine id from its own file), the
// elevation (direct start, as the program is elevated) and a fake user account; the previous
// platform comes back at the end. Build it after a TempPlatform, which gives clock, folders and
// processes.
//
// Layout of the temporary folder: windows/ is the root, state/ holds the logs and replies and
// the machine id outside the root.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/elevation_linux.h"
#include "platform/linux/processes.h"
#include "platform/linux/registry_linux.h"
#include "platform/linux/trust_manifest_linux.h"
#include "platform/linux/windows_root_linux.h"
#include "platform/platform.h"
#include "platform/windows_root.h"
#include "support/fake_elevation.h"

namespace kivo::test_support {

enum class FakeProgram { powershell, icacls, wireguard, wg, usbipd, usbip };

// How the trust manifest lists a file.
enum class FakeTrust {
  embedded,  // as carrying its own signature
  catalog,   // as listed by a system catalogue
  none,      // not at all
};

struct FakeReply {
  std::string standard_output{};
  std::string standard_error{};
  int exit_code = 0;
  std::chrono::milliseconds delay{0};  // waited after writing the output, before ending
  bool hang = false;                   // after the output, never ends by itself
};

struct FakeCall {
  std::vector<std::string> arguments;
  std::string standard_input;
  std::vector<std::string> environment;  // "NAME=value"
  std::filesystem::path working_folder;
};

class FakeWindows {
 public:
  FakeWindows();
  FakeWindows(const FakeWindows&) = delete;
  FakeWindows& operator=(const FakeWindows&) = delete;
  ~FakeWindows();

  const std::filesystem::path& root() const { return root_; }

  // The fixed place of a program, relative to the root ("Windows/System32/icacls.exe" ...).
  static std::filesystem::path relative_path(FakeProgram program);
  std::filesystem::path path_of(FakeProgram program) const { return root_ / relative_path(program); }

  // Places the fake program at its fixed place and lists it in the trust manifest. By default
  // the system's own programs (PowerShell, icacls) are catalogue-signed, the others embedded.
  void install(FakeProgram program);
  void install(FakeProgram program, FakeTrust trust);
  void install_all();

  // The standing reply, and replies for the next calls in order.
  void set_reply(FakeProgram program, const FakeReply& reply);
  void queue_reply(FakeProgram program, const FakeReply& reply);
  // Every completed call so far, in order.
  std::vector<FakeCall> calls(FakeProgram program) const;

  // Lists any file under the root in the manifest (relative path, '/' separated) and rewrites
  // the manifest from the files' current contents.
  void trust_file(const std::filesystem::path& relative, FakeTrust trust);
  void write_trust_manifest();
  std::filesystem::path manifest_path() const { return root_ / "trust" / "manifest"; }

  // A registry value of HKEY_LOCAL_MACHINE (key path '\' separated) as the Linux registry reads
  // it: a root-owned file holding the text; several texts make a multi-string, one per line.
  void set_registry_value(std::string_view key_path, std::string_view value_name,
                          const std::vector<std::string>& texts);
  // The content of the machine id file the registry reads the machine GUID from.
  void set_machine_id(std::string_view content);

  FakeUserAccount& user_account() { return user_account_; }

 private:
  std::filesystem::path state_of(FakeProgram program) const;
  void write_reply(const std::filesystem::path& folder, const FakeReply& reply) const;

  std::filesystem::path base_;
  std::filesystem::path root_;
  std::filesystem::path state_;
  std::vector<std::pair<std::filesystem::path, FakeTrust>> trusted_;

  platform::LinuxWindowsRoot windows_root_;
  platform::ManifestTrustVerifier trust_;
  platform::LinuxRegistry registry_;
  platform::LinuxProcesses processes_;
  platform::LinuxElevation elevation_;
  FakeUserAccount user_account_;
  platform::Platform previous_;
};

// A Windows root fixed by the test; nothing stands for a machine without a system drive.
class FakeWindowsRoot final : public platform::WindowsRoot {
 public:
  std::optional<std::filesystem::path> path;
  std::optional<std::filesystem::path> root() const override { return path; }
};

}  // namespace kivo::test_support
