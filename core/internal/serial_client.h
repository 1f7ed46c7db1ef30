#ifndef QUORVANE_CORE_INTERNAL_SERIAL_CLIENT_H_
#define QUORVANE_CORE_INTERNAL_SERIAL_CLIENT_H_

#include <string>

#include "core/common/ports.h"

namespace Quorvane {

// The client of the id source (port 7107 of the own host address): one
// connection, nothing sent, one message read. Returns the text read
// unchecked, or "<invalid>" after an error line. Throws when the socket
// library cannot start. Internal to corekit. Thread-safe.
__attribute__((visibility("hidden"))) std::string getNewId();

inline constexpr char kInvalidId[] = "<invalid>";
inline constexpr int kIdSourcePort = ports::kIdSource;

}  // namespace Quorvane

#endif  // QUORVANE_CORE_INTERNAL_SERIAL_CLIENT_H_
