/*
 * Turns the embedded web configuration into the host's start-up configuration and runs that build
 * on a joined thread with a chosen stack. build_host_context converts the asset server, the single
 * permission set and, when configured, the main window spec. build_context_on_thread calls a
 * builder through a ThreadRunner and folds thread failures, builder errors and exceptions into
 * ContextFailure. run_on_dedicated_thread is a runner that creates a named pthread and blocks
 * until the work returns.
 */
#include "app/host_context.h"

#include <pthread.h>

#include <cstring>
#include <exception>
#include <memory>
#include <optional>

#include "web/app_config.h"
#include "web/serve_asset.h"

namespace kivo::app {
namespace {

platform::WindowSpec main_window_spec(const web::MainWindowSettings& main) {
  platform::WindowSpec spec;
  spec.label = std::string(main.label);
  spec.page = std::string(main.page);
  spec.title = std::string(main.title);
  // Integer pixel settings become the host's double logical sizes.
  spec.size = {static_cast<double>(main.width), static_cast<double>(main.height)};
  spec.min_size = platform::LogicalSize{static_cast<double>(main.min_width),
                                        static_cast<double>(main.min_height)};
  spec.visible = main.visible;
  spec.decorations = main.decorations;
  spec.resizable = main.resizable;
  spec.maximizable = main.maximizable;
  spec.transparent = main.transparent;
  spec.center = main.centered;
  spec.focus = main.focus;
  return spec;
}

// A heap bundle passed through pthread's void* argument. thread_main takes ownership of it and
// frees it after the work returns.
struct ThreadStart {
  std::function<void()> work;
  std::string name;
};

void* thread_main(void* data) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(data));
  (void)pthread_setname_np(pthread_self(), start->name.c_str());
  start->work();
  return nullptr;
}

}  // namespace

platform::HostConfig build_host_context() {
  const web::AppConfig config = web::build_app_config();
  platform::HostConfig host;
  host.identifier = std::string(config.identity.identifier);
  host.scheme_handler = [](std::string_view path) {
    auto asset = web::serve_asset(path);
    return platform::SchemeResponse{.status = asset.status,
                                    .content_type = std::move(asset.content_type),
                                    .headers = std::move(asset.headers),
                                    .body = std::move(asset.body)};
  };
  platform::PermissionSet permissions{.name = "kivo-usb", .windows = {}, .operations = {}};
  for (const auto label : config.permissions.windows) permissions.windows.emplace_back(label);
  for (const auto operation : config.permissions.operations) {
    permissions.operations.emplace_back(operation);
  }
  host.permissions.push_back(std::move(permissions));
  // A main window that is not created at start-up adds no window spec.
  if (config.main_window.created_at_startup) {
    host.windows.push_back(main_window_spec(config.main_window));
  }
  return host;
}

std::expected<void, std::string> run_on_dedicated_thread(std::function<void()> work,
                                                         std::size_t stack_size,
                                                         const char* name) {
  pthread_attr_t attributes;
  if (const int error = pthread_attr_init(&attributes); error != 0) {
    return std::unexpected(std::string(std::strerror(error)));
  }
  // The system keeps at most 15 bytes of a thread's name.
  auto start = std::make_unique<ThreadStart>(
      ThreadStart{std::move(work), std::string(std::string_view(name).substr(0, 15))});
  pthread_t thread{};
  int error = pthread_attr_setstacksize(&attributes, stack_size);
  if (error == 0) error = pthread_create(&thread, &attributes, thread_main, start.get());
  pthread_attr_destroy(&attributes);
  // On any failure, start still owns the bundle and frees it, and the work never runs.
  if (error != 0) return std::unexpected(std::string(std::strerror(error)));
  (void)start.release();  // the thread owns it now
  pthread_join(thread, nullptr);
  return {};
}

std::expected<platform::HostConfig, ContextFailure> build_context_on_thread(
    const std::function<Result<platform::HostConfig>()>& build, const ThreadRunner& spawn) {
  std::optional<Result<platform::HostConfig>> built;
  // The lambda captures locals by reference, so spawn must wait for the work before returning, as
  // run_on_dedicated_thread does with its join.
  auto ran = spawn([&build, &built] {
    try {
      built.emplace(build());
    } catch (const std::exception& failure) {
      built.emplace(error_from(failure.what()));
    }
  });
  if (!ran) return std::unexpected(ContextFailure{ContextFailure::Kind::thread, ran.error()});
  // A runner that reports success without running the work leaves built empty.
  if (!built) {
    return std::unexpected(ContextFailure{ContextFailure::Kind::build, "no context was built"});
  }
  if (!*built) {
    return std::unexpected(ContextFailure{ContextFailure::Kind::build, built->error().sentence()});
  }
  return std::move(**built);
}

}  // namespace kivo::app
