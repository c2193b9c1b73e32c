#include "core/process_runner.h"

#include <array>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>

#include "core/journal.h"
#include "core/process_failure.h"
#include "platform/platform.h"
#include "platform/process.h"

namespace kivo::core {
namespace {

using namespace std::chrono_literals;

constexpr base::Duration poll_interval = 20ms;

// Reads one output pipe to its end, but never more than one byte past the limit, and closes it,
// so a child that goes on writing gets an error instead of blocking.
Result<std::string> read_component_output(platform::UniqueFd pipe) {
  std::string bytes;
  std::array<std::byte, 16'384> buffer;
  while (bytes.size() <= process_output_limit) {
    const std::size_t wanted = std::min(buffer.size(), process_output_limit + 1 - bytes.size());
    const auto got = pipe.read_some(std::span(buffer).first(wanted));
    if (!got) return error_from_static("Falha lendo resposta do componente USB.");
    if (*got == 0) break;
    bytes.append(reinterpret_cast<const char*>(buffer.data()), *got);
  }
  if (bytes.size() > process_output_limit) {
    return error_from_static("Resposta do componente USB excedeu 64 KiB.");
  }
  return bytes;
}

// Writes the whole script and closes the pipe, so the child sees the end of its input.
Result<void> write_script(platform::UniqueFd pipe, const std::string& script) {
  if (!pipe.write_all(std::as_bytes(std::span(script.data(), script.size())))) {
    return error_from_static("O Windows interrompeu o recebimento do script local.");
  }
  return {};
}

// Runs body on its own thread, which owns everything it needs: after a time-out the run returns
// without waiting for it, and the thread ends by itself once the killed child's pipes close.
// An exception of the body arrives through the future. The body must close its pipe itself:
// the task's state, and whatever the body still holds, lives as long as the future.
template <class F>
auto start_pipe_thread(F body) {
  std::packaged_task<std::invoke_result_t<F&>()> task(std::move(body));
  auto result = task.get_future();
  std::thread(std::move(task)).detach();
  return result;
}

// The instant the run's time limit passes, by the installed clock.
class Deadline {
 public:
  Deadline(base::Clock& clock, base::Duration limit)
      : clock_(clock), started_(clock.now()), limit_(limit) {}

  bool passed() const { return clock_.now() - started_ > limit_; }
  void pause() const { clock_.sleep_for(poll_interval); }

  // Polls until the pipe thread has its result; false when the time limit passed first. A
  // process that ended can leave its pipes open to something it started, and that must not
  // hold the run past its limit either.
  template <class T>
  bool wait_for(const std::future<T>& result) const {
    while (result.wait_for(0s) != std::future_status::ready) {
      if (passed()) return false;
      pause();
    }
    return true;
  }

 private:
  base::Clock& clock_;
  base::MonoTime started_;
  base::Duration limit_;
};

// A pipe thread's result; one that ended with an exception gives the abnormal-end sentence.
template <class T>
Result<T> collect(std::future<Result<T>>& result, std::string_view abnormal_end) {
  try {
    return result.get();
  } catch (...) {
    return error_from_static(abnormal_end);
  }
}

// Ends the child and everything it started, and reaps it.
void end_child(platform::ChildProcess& child) {
  child.kill_group();
  (void)child.wait();
}

std::string start_failure_sentence(std::string_view subject, const platform::OsError& error) {
  const std::string code = error.code != 0 ? std::to_string(error.code) : "indisponível";
  return std::string(subject) + " não pôde iniciar no Windows (erro " + code +
         "). Consulte o log dessa etapa.";
}

std::string time_out_sentence(std::string_view subject, base::Duration time_limit) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time_limit).count();
  return std::string(subject) + " excedeu " + std::to_string(seconds) +
         " segundos. A operação foi interrompida; consulte o log de diagnóstico para identificar "
         "a etapa.";
}

platform::Processes& installed_processes() {
  platform::Processes* processes = platform::current().processes;
  if (processes == nullptr) throw std::logic_error("no process facility installed");
  return *processes;
}

base::Clock& installed_clock() {
  base::Clock* clock = platform::current().clock;
  return clock != nullptr ? *clock : base::system_clock();
}

// The child's start: in the program's folder, with the program's environment (cleaned by the
// platform), from the checked file's descriptor when there is one.
platform::SpawnRequest child_request(platform::Processes& processes,
                                     const std::filesystem::path& program, int descriptor,
                                     std::span<const std::string> arguments) {
  platform::SpawnRequest request;
  request.program = program;
  request.program_descriptor = descriptor;
  request.arguments.assign(arguments.begin(), arguments.end());
  if (program.has_parent_path()) request.working_folder = program.parent_path();
  request.input = platform::ChildInput::null_device;
  request.environment = processes.environment();
  return request;
}

Result<std::string> run_child(const std::filesystem::path& program, int descriptor,
                              std::span<const std::string> arguments, FixedText stage,
                              std::string_view subject, base::Duration time_limit,
                              std::optional<std::string_view> script,
                              FailureOutput failure_output) {
  if (script && script->size() > process_script_limit) {
    return error_from_static("O script local excedeu o limite de 256 KiB.");
  }
  DiagnosticEvent event(stage, "error");
  platform::Processes& processes = installed_processes();

  platform::SpawnRequest request = child_request(processes, program, descriptor, arguments);
  if (script) request.input = platform::ChildInput::pipe;

  auto spawned = processes.spawn(request);
  if (!spawned) {
    event.set_outcome("start_failed");
    if (spawned.error().code != 0) event.set_exit_code(spawned.error().code);
    return error_from(start_failure_sentence(subject, spawned.error()));
  }
  // From here on the child never outlives the run: every return below that has not reaped it
  // ends its process group first (the child's destructor does so too).
  platform::ChildProcess& child = **spawned;

  platform::UniqueFd output_pipe = child.take_output_pipe();
  platform::UniqueFd error_pipe = child.take_error_pipe();
  if (!output_pipe || !error_pipe) {
    end_child(child);
    return error_from_static("Saída USB indisponível.");
  }
  auto output_reader = start_pipe_thread(
      [pipe = std::move(output_pipe)]() mutable { return read_component_output(std::move(pipe)); });
  auto error_reader = start_pipe_thread(
      [pipe = std::move(error_pipe)]() mutable { return read_component_output(std::move(pipe)); });

  std::optional<std::future<Result<void>>> input_writer;
  if (script) {
    platform::UniqueFd input_pipe = child.take_input_pipe();
    if (!input_pipe) {
      end_child(child);
      return error_from_static("Entrada local indisponível.");
    }
    input_writer =
        start_pipe_thread([pipe = std::move(input_pipe), text = std::string(*script)]() mutable {
          return write_script(std::move(pipe), text);
        });
  }

  const Deadline deadline(installed_clock(), time_limit);
  const auto time_out = [&] {
    end_child(child);
    event.set_outcome("timeout");
    event.set_reason("process_timeout");
    return error_from(time_out_sentence(subject, time_limit));
  };

  std::int32_t exit_code = 0;
  for (;;) {
    const auto state = child.try_wait();
    if (!state) {
      end_child(child);
      return error_from_static("O componente USB foi interrompido.");
    }
    if (*state) {
      exit_code = **state;
      break;
    }
    if (deadline.passed()) return time_out();
    deadline.pause();
  }

  if (!deadline.wait_for(output_reader)) return time_out();
  Result<std::string> output = collect(output_reader, "Consulta USB interrompida.");
  if (!output) return std::unexpected(output.error());
  if (!deadline.wait_for(error_reader)) return time_out();
  Result<std::string> errors = collect(error_reader, "Consulta USB interrompida.");
  if (!errors) return std::unexpected(errors.error());

  if (output->size() + errors->size() > process_output_limit) {
    return error_from_static("Resposta USB excedeu 64 KiB.");
  }
  event.set_exit_code(exit_code);

  if (input_writer) {
    if (!deadline.wait_for(*input_writer)) return time_out();
    const Result<void> written =
        collect(*input_writer, "A entrada do processo local foi interrompida.");
    if (!written) return std::unexpected(written.error());
  }
  // Every pipe is closed, so nothing the child started still holds them; reap the child without
  // touching the rest of its group. (The failure returns above end the whole group instead.)
  (void)child.wait();

  if (exit_code == 0) {
    event.set_outcome("ok");
    return std::move(*output);
  }
  ProcessFailure failure =
      describe_process_failure(stage, subject, exit_code, *errors, failure_output);
  if (failure.reason) event.set_reason(*failure.reason);
  return error_from(std::move(failure.sentence));
}

struct PipeCapture {
  std::string bytes;  // kept only when asked for
  std::size_t count = 0;
  bool read = false;  // reached the end, or the limit, without a failure
};

// Reads one pipe to its end, but never more than one byte past the limit, and closes it.
PipeCapture capture_pipe(platform::UniqueFd pipe, std::size_t limit, bool keep) {
  PipeCapture capture;
  std::array<std::byte, 16'384> buffer;
  while (capture.count <= limit) {
    const std::size_t wanted = std::min(buffer.size(), limit + 1 - capture.count);
    const auto got = pipe.read_some(std::span(buffer).first(wanted));
    if (!got) return capture;
    if (*got == 0) break;
    if (keep) capture.bytes.append(reinterpret_cast<const char*>(buffer.data()), *got);
    capture.count += *got;
  }
  capture.read = true;
  return capture;
}

// A pipe thread's capture; a thread that ended with an exception read nothing usable.
PipeCapture collect_capture(std::future<PipeCapture>& result) {
  try {
    return result.get();
  } catch (...) {
    return {};
  }
}

CapturedRun capture_child(const std::filesystem::path& program, int descriptor,
                          std::span<const std::string> arguments, base::Duration time_limit,
                          const CaptureLimits& limits) {
  CapturedRun run;
  platform::Processes& processes = installed_processes();
  auto spawned = processes.spawn(child_request(processes, program, descriptor, arguments));
  if (!spawned) {
    if (spawned.error().code != 0) run.exit_code = spawned.error().code;
    return run;
  }
  platform::ChildProcess& child = **spawned;
  platform::UniqueFd output_pipe = child.take_output_pipe();
  platform::UniqueFd error_pipe = child.take_error_pipe();
  if (!output_pipe || !error_pipe) {
    end_child(child);
    run.end = CaptureEnd::wait_failed;
    return run;
  }
  auto output_reader =
      start_pipe_thread([pipe = std::move(output_pipe), limit = limits.output]() mutable {
        return capture_pipe(std::move(pipe), limit, true);
      });
  auto error_reader =
      start_pipe_thread([pipe = std::move(error_pipe), limit = limits.error]() mutable {
        return capture_pipe(std::move(pipe), limit, false);
      });

  const Deadline deadline(installed_clock(), time_limit);
  const auto ended_early = [&](CaptureEnd end) {
    end_child(child);
    run.end = end;
    run.exit_code.reset();
    return std::move(run);
  };
  for (;;) {
    const auto state = child.try_wait();
    if (!state) return ended_early(CaptureEnd::wait_failed);
    if (*state) {
      run.exit_code = **state;
      break;
    }
    if (deadline.passed()) return ended_early(CaptureEnd::timed_out);
    deadline.pause();
  }
  if (!deadline.wait_for(output_reader) || !deadline.wait_for(error_reader)) {
    return ended_early(CaptureEnd::timed_out);
  }
  PipeCapture output = collect_capture(output_reader);
  const PipeCapture errors = collect_capture(error_reader);
  (void)child.wait();

  run.end = CaptureEnd::exited;
  run.output = std::move(output.bytes);
  run.output_read = output.read;
  run.error_bytes = errors.count;
  run.error_read = errors.read;
  return run;
}

}  // namespace

bool CapturedRun::succeeded(const CaptureLimits& limits) const {
  return end == CaptureEnd::exited && exit_code == 0 && output_read && error_read &&
         output.size() <= limits.output && error_bytes <= limits.error;
}

Result<std::string> run_process(const std::filesystem::path& program,
                                std::span<const std::string> arguments, FixedText stage,
                                std::string_view subject, base::Duration time_limit,
                                std::optional<std::string_view> script,
                                FailureOutput failure_output) {
  return run_child(program, -1, arguments, stage, subject, time_limit, script, failure_output);
}

Result<std::string> run_process(const CheckedProgram& program,
                                std::span<const std::string> arguments, FixedText stage,
                                std::string_view subject, base::Duration time_limit,
                                std::optional<std::string_view> script,
                                FailureOutput failure_output) {
  return run_child(program.path(), program.descriptor(), arguments, stage, subject, time_limit,
                   script, failure_output);
}

CapturedRun capture_process(const std::filesystem::path& program,
                            std::span<const std::string> arguments, base::Duration time_limit,
                            const CaptureLimits& limits) {
  return capture_child(program, -1, arguments, time_limit, limits);
}

CapturedRun capture_process(const CheckedProgram& program, std::span<const std::string> arguments,
                            base::Duration time_limit, const CaptureLimits& limits) {
  return capture_child(program.path(), program.descriptor(), arguments, time_limit, limits);
}

}  // namespace kivo::core
