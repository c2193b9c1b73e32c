// Starting outside programs as children of the program, with pipes to their standard streams.
//
// A child leads its own process group, so ending it also ends everything it started. It gets
// only its standard streams: every other descriptor of the program is closed in it. Its
// environment is the one given in the request, cleaned of the variables that would let the
// environment inject code into it (see is_hidden_from_children). Exit statuses are signed: a
// normal exit gives 0..255, a death by signal N gives -N.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/os_error.h"
#include "platform/unique_fd.h"

namespace kivo::platform {

enum class ChildInput {
  null_device,  // the child reads end of input at once
  pipe,         // the caller writes the child's input through take_input_pipe()
};

enum class ChildOutput {
  pipe,         // standard output and standard error each go to a pipe (take_output_pipe(),
                // take_error_pipe())
  null_device,  // both are discarded
};

struct SpawnRequest {
  std::filesystem::path program;
  std::vector<std::string> arguments;  // after the program itself, passed in order
  // Working folder of the child only; nothing keeps the program's own.
  std::optional<std::filesystem::path> working_folder;
  ChildInput input = ChildInput::null_device;
  ChildOutput output = ChildOutput::pipe;
  // "NAME=value" entries; cleaned with clean_child_environment before the child sees them.
  std::vector<std::string> environment;
  // When not -1, an open descriptor of the program's file (the one a trust check read): the child
  // runs the file it holds, whatever the path names by then; program is only its first argument.
  // The caller keeps it open until spawn returns.
  int program_descriptor = -1;
};

// One started child. Destroying it while the child has not been waited for ends the child's
// whole process group and waits for the child, so no child outlives its owner.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  virtual ~ChildProcess() = default;

  virtual std::uint32_t pid() const = 0;
  virtual std::uint32_t process_group() const = 0;

  // The parent's ends of the pipes (close-on-exec), each handed out once; empty when it was not
  // asked for or was already taken.
  UniqueFd take_input_pipe() { return std::move(input_); }
  UniqueFd take_output_pipe() { return std::move(output_); }
  UniqueFd take_error_pipe() { return std::move(error_); }

  // Without blocking: the exit status once the child has ended, nothing while it runs. The
  // ended child is not reaped yet, so kill_group() stays safe until wait().
  virtual OsResult<std::optional<int>> try_wait() = 0;
  // Forcibly ends every process of the child's group and every other process it started, even
  // one that left the group or session, as far as the system still shows it as a descendant or
  // it holds one of the child's pipes. Failures are ignored (the processes may be gone already).
  // Does nothing once the child has been waited for.
  virtual void kill_group() noexcept = 0;
  // Blocks until the child ends, reaps it and gives its exit status. Later calls give the same.
  virtual OsResult<int> wait() = 0;

 protected:
  UniqueFd input_;
  UniqueFd output_;
  UniqueFd error_;
};

class Processes {
 public:
  virtual ~Processes() = default;

  // The program's own process id.
  virtual std::uint32_t process_id() const = 0;
  // The program's own environment as "NAME=value" entries.
  virtual std::vector<std::string> environment() const = 0;
  // Starts request.program; the error carries the system's error number (a missing program
  // gives ENOENT).
  virtual OsResult<std::unique_ptr<ChildProcess>> spawn(const SpawnRequest& request) = 0;

  // Starts the program held by the open file (never a path, which could be swapped meanwhile)
  // with name as its own name and the arguments after it, in a session of its own that
  // outlives the program and is never waited for. It gets the program's working folder and
  // standard streams and the environment given, cleaned as for every child. The file stays
  // open across the start, so a script can read itself through it. The error carries the
  // system's error number (ENOEXEC for a file the system cannot run); the default is ENOSYS.
  virtual OsResult<void> start_detached(const UniqueFd& file, const std::string& name,
                                        const std::vector<std::string>& arguments,
                                        std::vector<std::string> environment);
};

// True for an environment entry ("NAME=value", or a bare name) that children never get: every
// LD_* variable (dynamic loader preloads and paths), the .NET profiler and start-up hook
// variables (COR_*, CORECLR_*, DOTNET_STARTUP_HOOKS) and the .NET extra-assembly variables
// (DOTNET_ADDITIONAL_DEPS, DOTNET_SHARED_STORE), which the runtime reads before any script line
// could clear them. Names compare case-sensitively, as the loaders read them.
bool is_hidden_from_children(std::string_view entry);

// entries without the hidden ones, order kept.
std::vector<std::string> clean_child_environment(std::vector<std::string> entries);

}  // namespace kivo::platform
