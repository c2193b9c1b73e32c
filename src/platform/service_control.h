// The system's service manager as the program needs it: whether a service of a given name is
// installed, and whether it is on its way out.
#pragma once

#include <expected>
#include <string_view>

namespace kivo::platform {

enum class ServiceState {
  absent,               // the system knows no service of that name
  present,              // installed
  marked_for_deletion,  // removed, but the system has not let go of it yet
};

enum class ServiceQueryFault {
  manager_unavailable,  // the service manager itself could not be reached
  query_failed,         // the manager answered, but not with presence or absence
};

class ServiceControl {
 public:
  virtual ~ServiceControl() = default;

  // What the service manager of this machine says about the service named name.
  virtual std::expected<ServiceState, ServiceQueryFault> service_state(
      std::string_view name) const = 0;
};

}  // namespace kivo::platform
