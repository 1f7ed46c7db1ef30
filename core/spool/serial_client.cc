/*
 * Fetches a new id as text over one short TCP connection to kIdSourcePort on this host's own
 * address. A socket library that will not start throws; the later failures write one line and
 * return kInvalidId, so callers must check the string.
 */
#include "core/internal/serial_client.h"

#include <stdexcept>

#include "core/channel/socket_io.h"
#include "core/common/constants.h"
#include "platform/log.h"
#include "platform/net.h"
#include "platform/unique_fd.h"

namespace Quorvane {

namespace {

const char kClassName[] = "SerialKeeper";

std::string fail(const std::string& what) {
  platform::errLine(std::string(kErrorPrefix) + kClassName + "::getNewId " + what);
  return kInvalidId;
}

}  // namespace

std::string getNewId() {
  if (!platform::startSocketLibrary()) {
    platform::errLine("** E **: WSAStartup failed.");
    throw std::runtime_error("WSAStartup failed.");
  }
  if (platform::ownHostName().empty()) return fail("gethostname failed");
  const std::string address = platform::ownHostAddress();
  if (address.empty()) return fail("gethostbyname failed");
  platform::UniqueFd socket(platform::connectTcp(address, kIdSourcePort));
  if (!socket.valid()) return fail("connect failed");
  std::string id;
  // Only a negative result counts as a failure, so the id may come back empty.
  int n = read(socket.get(), id);
  socket.reset();
  if (n < 0) return fail("read failed");
  return id;
}

}  // namespace Quorvane
