#include "envelope/local_host.h"

std::string getLocalhostName() {
  return Quorvane::envhost::canonicalHostName(true);
}
