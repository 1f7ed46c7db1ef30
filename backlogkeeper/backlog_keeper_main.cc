// backlogKeeper: the request queue (port 7111) or, with the extra argument
// "1", the forward queue (port 7110). The first argument is the log file,
// ".log" added when it lacks it (a launcher hands the path without it).
#include <cstdlib>
#include <exception>
#include <string>

#include "backlogkeeper/backlog_keeper.h"
#include "backlogkeeper/backlog_queue.h"
#include "core/common/constants.h"
#include "core/config/srv_conf.h"
#include "platform/file_util.h"
#include "platform/log.h"
#include "platform/named_object.h"
#include "platform/net.h"
#include "platform/paths.h"
#include "procshared/spooltext/spool_text.h"
#include "procshared/startup/process_startup.h"

int main(int argc, char** argv) {
  using namespace Quorvane;
  const bool forward = argc >= 3 && std::atoi(argv[2]) != 0;
  const std::string kind = forward ? "fwd" : "req";
  const std::string logPath = platform::logFileOfArgument(
      argc >= 2 ? std::string(argv[1]) : platform::varRoot() + "log/backlogKeeper_" + kind);
  return runWithLogFile(logPath, "backlogKeeper", argc, [forward, &kind] {
    platform::startSocketLibrary();
    // One live queue of each kind: a second one must not deliver from the
    // same journal.
    platform::NamedMutex instance("BACKLOGKEEPER_" + kind);
    if (!instance.tryLock()) {
      platform::errLine("*** E ***:BacklogKeeper::main: another " + kind + " queue is running");
      return;
    }
    const std::string dir = platform::varRoot() + kBacklogFolder;
    platform::makeDirectories(dir, 0700);
    // A request leaves the spool once its queue has released it. Without a
    // server.conf the queue runs all the same and leaves files to the sweep.
    std::string spool;
    try {
      SrvConf conf;
      spool = conf.getSoapMessageSpoolPath();
    } catch (const std::exception&) {
      platform::errLine("*** W ***:BacklogKeeper::main: no spool folder; released files stay");
    }
    BacklogQueue::Options options;
    if (!spool.empty()) {
      options.released = [spool](const std::string& id) { removeSpoolData(id, spool); };
    }
    BacklogQueue::Deliver give_up;
    // A forwarded request is relayHub's once it was handed over.
    if (!forward) give_up = &BacklogKeeper::giveUp;
    BacklogQueue queue(
        [forward, spool](const std::string& id) {
          return BacklogKeeper::deliver(forward, id, spool);
        },
        options, give_up);
    if (!queue.open(dir + (forward ? kForwardQueueJournal : kRequestQueueJournal))) return;
    queue.start();
    BacklogKeeper keeper(forward, &queue);
    keeper.run();
  });
}
