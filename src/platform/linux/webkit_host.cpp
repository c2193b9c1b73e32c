/*
 * Runs one session: starts the app, runs the optional on_setup hook, runs the main loop, and calls
 * finish on every exit once start has been tried.
 */
#include "platform/linux/webkit_host.h"

#include <gtk/gtk.h>

#include "platform/linux/webkit_app.h"

namespace kivo::platform {
namespace {

bool gtk_ready() {
  // The function-local static runs gtk_init_check once; a failure is remembered, so every later
  // run fails too.
  static const bool ready = gtk_init_check(nullptr, nullptr) != FALSE;
  return ready;
}

}  // namespace

WebKitHost::WebKitHost() : app_(std::make_unique<linux_host::WebKitApp>()) {}

WebKitHost::~WebKitHost() = default;

Result<int> WebKitHost::run(HostConfig config, Hooks hooks) {
  if (!gtk_ready()) {
    return error_from_static(kHostStartFailedSentence);
  }
  if (auto started = app_->start(std::move(config), std::move(hooks)); !started) {
    app_->finish();
    return std::unexpected(started.error());
  }
  if (const auto& setup = app_->hooks().on_setup) {
    if (auto done = setup(*app_); !done) {
      app_->finish();
      return std::unexpected(done.error());
    }
  }
  const int code = app_->loop();
  app_->finish();
  return code;
}

}  // namespace kivo::platform
