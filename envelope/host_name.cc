#include "envelope/internal/host_name.h"

#include "platform/log.h"
#include "platform/net.h"

namespace Quorvane {
namespace internal {

std::string canonicalHostName(bool log_failure) {
  std::string name = platform::ownHostName();
  if (name.empty()) {
    // The fault builders use the name as it stands; getLocalhostName
    // reports the failure and still looks "localhost" up.
    if (!log_failure) return "localhost";
    platform::errLine("gethostname() failed !!");
    name = "localhost";
  }
  return platform::canonicalHostName(name);
}

}  // namespace internal
}  // namespace Quorvane
