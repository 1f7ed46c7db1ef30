#ifndef QUORVANE_KEEPERS_TESTING_KEEPER_HELPERS_H_
#define QUORVANE_KEEPERS_TESTING_KEEPER_HELPERS_H_

// Helpers of the keeper tests: a private QUORVANE_ROOT with the log
// directory the keepers write to, a raw keeper exchange; file I/O from the
// shared test support.

#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "platform/net.h"
#include "testing/files.h"
#include "testing/temp_root.h"

namespace Quorvane {
namespace test {

// Makes a fresh root below /tmp and points QUORVANE_ROOT at it. The caller
// removes it with removeTestRoot: the keeper tests share one root across
// a suite, so it is not tied to a scope.
inline std::string makeTestRoot() {
  std::string root = test::makeTempDir("qv-keeper-");
  ::setenv("QUORVANE_ROOT", root.c_str(), 1);
  for (const char* dir :
       {"/quorvane", "/quorvane/etc", "/Quorvane", "/Quorvane/var", "/Quorvane/var/log"}) {
    ::mkdir((root + dir).c_str(), 0700);
  }
  return root;
}

// Removes a root made by makeTestRoot.
inline void removeTestRoot(const std::string& root) { test::removeTree(root); }

// One raw exchange with the keeper on port; "<no connection>" when nothing
// listens.
inline std::string keeperExchange(int port, const std::string& request) {
  int fd = platform::connectTcp("127.0.0.1", port);
  if (fd < 0) return "<no connection>";
  platform::sendAll(fd, request.data(), request.size());
  std::string reply;
  platform::recvUntilClose(fd, &reply, 1 << 20);
  platform::closeSocket(fd);
  return reply;
}

}  // namespace test
}  // namespace Quorvane

#endif  // QUORVANE_KEEPERS_TESTING_KEEPER_HELPERS_H_
