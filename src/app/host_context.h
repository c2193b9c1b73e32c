// The generated application context that the web-view host runs with: the identifier, the
// program's scheme serving the embedded pages, the permission set of the two windows and the
// main window, created hidden and undecorated. Built once at start-up on a thread of its own
// with an 8 MiB stack.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "base/result.h"
#include "platform/host.h"

namespace kivo::app {

inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// The host configuration from the embedded configuration and assets.
platform::HostConfig build_host_context();

// Why the context could not be had.
struct ContextFailure {
  enum class Kind { thread, build } kind;
  std::string detail;
};

// Runs `work` on a new thread with `stack_size` bytes of stack and the given name, and waits
// for it. The error text when the thread cannot be created.
std::expected<void, std::string> run_on_dedicated_thread(std::function<void()> work,
                                                         std::size_t stack_size,
                                                         const char* name);

// Builds the context with `build` on the context thread. `spawn` creates and joins the thread.
using ThreadRunner =
    std::function<std::expected<void, std::string>(std::function<void()> work)>;
std::expected<platform::HostConfig, ContextFailure> build_context_on_thread(
    const std::function<Result<platform::HostConfig>()>& build, const ThreadRunner& spawn);

}  // namespace kivo::app
