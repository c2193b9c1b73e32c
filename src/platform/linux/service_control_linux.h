// The service manager on Linux. The machine's tunnel services are those the outside tunnel
// program records under the Windows root: one file per installed service,
// <root>/services/<service name>. A file whose first line is "marked_for_deletion" stands for a
// service that was removed but is still stopping; any other content for an installed service.
//
// The records are the service manager's own, so only root may have written them: a record that
// is a link, not a regular file, not owned by root or writable by others is an unreadable answer,
// never a presence or an absence. No services folder means no service was ever installed.
#pragma once

#include <filesystem>
#include <utility>

#include "platform/service_control.h"

namespace kivo::platform {

class WindowsRootServices final : public ServiceControl {
 public:
  // root: the Windows root; empty stands for a machine without one (no manager to ask).
  explicit WindowsRootServices(std::filesystem::path root) : root_(std::move(root)) {}

  std::expected<ServiceState, ServiceQueryFault> service_state(
      std::string_view name) const override;

 private:
  std::filesystem::path root_;
};

}  // namespace kivo::platform
