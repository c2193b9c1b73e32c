// The web-view host on Linux: GTK 3 windows with WebKitGTK 4.1 web views.
#pragma once

#include <memory>

#include "platform/host.h"

namespace kivo::platform {

namespace linux_host {
class WebKitApp;
}

class WebKitHost final : public Host {
 public:
  WebKitHost();
  ~WebKitHost() override;
  WebKitHost(const WebKitHost&) = delete;
  WebKitHost& operator=(const WebKitHost&) = delete;

  // GTK belongs to the first thread that runs a host: every run must come from that thread.
  // Fails with kHostStartFailedSentence when there is no display.
  Result<int> run(HostConfig config, Hooks hooks) override;

 private:
  std::unique_ptr<linux_host::WebKitApp> app_;
};

}  // namespace kivo::platform
