/*
 * Moves one message per call over a socket: read does a single receive, while write repeats its
 * sends until the whole text is out.
 */
#include "core/channel/socket_io.h"

#include <string.h>

#include "core/common/constants.h"
#include "platform/log.h"
#include "platform/net.h"

namespace Quorvane {

int read(int socket, std::string& text) {
  text.clear();
  // One byte more than is received, so the closing NUL fits even after a full 4096 bytes.
  char buffer[kMaxMessage + 1];
  ssize_t n = platform::recvSome(socket, buffer, kMaxMessage);
  if (n < 0) {
    platform::errLine(std::string(kErrorPrefix) + "Quorvane::read failed");
    return -1;
  }
  buffer[n] = '\0';
  text.assign(buffer, strlen(buffer));
  return static_cast<int>(text.size());
}

int write(int socket, const std::string& text) {
  const size_t length = text.size();
  size_t remaining = length;
  while (remaining > 0) {
    // A send may take only part of the text; the offset length - remaining is where the unsent
    // rest begins.
    ssize_t sent = platform::sendSome(socket, text.data() + (length - remaining), remaining);
    if (sent < 0) {
      platform::errLine(std::string(kErrorPrefix) + "Quorvane::write failed");
      return -1;
    }
    // Keeps the unsigned subtraction below from wrapping round to a huge count.
    if (static_cast<size_t>(sent) > remaining) {
      platform::errLine(std::string(kWarningPrefix) + "Quorvane::write: invalid write length.");
      break;
    }
    remaining -= static_cast<size_t>(sent);
  }
  return static_cast<int>(length - remaining);
}

}  // namespace Quorvane
