#include "envelope/local_host.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "platform/log.h"

namespace Quorvane {
namespace envhost {

std::string canonicalHostName(bool log_failure) {
  char buf[128];
  if (gethostname(buf, sizeof(buf)) != 0) {
    // The fault builders use the name as it stands; getLocalhostName
    // reports the failure and still looks "localhost" up.
    if (!log_failure) return "localhost";
    platform::errLine("gethostname() failed !!");
    std::strcpy(buf, "localhost");
  }
  buf[sizeof(buf) - 1] = '\0';  // a truncated name need not be terminated
  std::string name(buf);

  addrinfo hints;
  std::memset(&hints, 0, sizeof(hints));
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* res = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &res) == 0 && res != nullptr) {
    if (res->ai_canonname != nullptr && res->ai_canonname[0] != '\0') {
      name = res->ai_canonname;
    }
    freeaddrinfo(res);
  }
  return name;
}

}  // namespace envhost
}  // namespace Quorvane

