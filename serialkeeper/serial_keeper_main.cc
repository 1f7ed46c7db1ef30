// serialKeeper: the id source of the spool store. Every connection on port
// 7107 gets one new id, unasked, and is closed. Its first argument is the
// path of its log file, ".log" added when it lacks it (appended to);
// without one it logs to standard error.

#include <unistd.h>

#include <string>

#include "core/channel/connection_listener.h"
#include "core/common/constants.h"
#include "core/common/ports.h"
#include "platform/file_util.h"
#include "platform/log.h"
#include "platform/net.h"
#include "platform/paths.h"
#include "platform/resource_limit.h"
#include "serialkeeper/id_issuer.h"

namespace {

using namespace Quorvane;

const int kPort = ports::kIdSource;

void logError(const std::string& text) {
  platform::errLine(std::string(kErrorPrefix) + "SerialKeeper::" + text);
}

void openLog(const std::string& path) {
  platform::UniqueFd fd = platform::openLogFile(path);
  if (!fd.valid()) {
    logError("main: can't open log file \"" + path + "\"");
    return;
  }
  platform::duplicateOnto(fd.get(), STDOUT_FILENO);
  platform::duplicateOnto(fd.get(), STDERR_FILENO);
}

// The id is sent at once and the connection closed: a client owes no
// message, so nothing waits.
int serve(platform::IdIssuer& issuer, int listen_fd) {
  ConnectionListener listener("SerialKeeper", ConnectionListener::Mode::kServeAtAccept,
                              [&issuer](int fd) {
                                std::string id, error;
                                if (!issuer.next(&id, &error)) {
                                  logError("serve: no id: " + error);
                                } else if (platform::sendAll(fd, id.data(), id.size()) < 0) {
                                  logError("serve: send failed");
                                }
                                platform::closeSocket(fd);
                              });
  listener.run(listen_fd);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2) openLog(platform::logFileOfArgument(argv[1]));
  platform::raiseDescriptorLimit();  // like every server process
  platform::startSocketLibrary();

  platform::IdIssuer issuer(platform::varRoot() + "serialKeeper/");
  std::string error;
  if (!issuer.open(&error)) {
    logError("main: " + error);
    return 1;
  }
  int listen_fd = -1;
  switch (platform::listenTcp(kPort, platform::kListenBacklog, &listen_fd)) {
    case platform::ListenResult::kOk:
      break;
    case platform::ListenResult::kBindFailed:
      logError("main: bind failed");
      return 1;
    case platform::ListenResult::kListenFailed:
      logError("main: listen failed");
      return 1;
  }
  platform::outLine("serialKeeper: listening on port " + std::to_string(kPort));
  return serve(issuer, listen_fd);
}
