/*
 * Returns the shared canonical host name, with failure logging switched on.
 */
#include "envelope/local_host.h"

#include "envelope/internal/host_name.h"

std::string getLocalhostName() { return Quorvane::internal::canonicalHostName(true); }
