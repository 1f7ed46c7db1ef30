/*
 * Sets up the TTL table and the spool sweep of one expiryWatch process, then routes each opened
 * channel to an exchange on that table. serveChannel hands doProc's callback the channel with its
 * open request, and the operation named there picks the exchange.
 */
#include "tables/expiry_watch.h"

#include <string>

#include "core/channel/channel_server.h"
#include "core/common/constants.h"
#include "core/config/srv_conf.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace Quorvane {

const char* const ExpiryWatch::kClassName = "ExpiryWatch";

ExpiryWatch::ExpiryWatch() {
  setSocketAddr(kPort);
  ttl_table_ = std::make_unique<TTL>(kTtlTableFile, kInterval, kMaxTTL);
  // The sweep lives here: one per server, off the roads of requests and
  // polls, beside the clock of the time-to-lives it goes by.
  SrvConf conf;
  sweep_ = std::make_unique<SpoolSweep>(
      conf.getSoapMessageSpoolPath(),
      SpoolSweep::serverNamesFiles(conf.getAsyncTablePath(), platform::varRoot()),
      std::chrono::seconds(kMaxTTL));
  sweep_->start(std::chrono::seconds(kSweepEverySeconds));
}

// Members go in reverse order of declaration: the sweep first, whose destructor joins its thread,
// then the TTL table.
ExpiryWatch::~ExpiryWatch() = default;

void ExpiryWatch::doProc(int socket) {
  serveChannel(socket, kClassName, [this](ChannelDescriptor& channel, MapUtil& request) {
    if (!request.exists(channel::kOperation)) return;
    const std::string operation = request[channel::kOperation];
    if (operation == channel::kPush) {
      ttl_table_->execPushOpr(channel);
    } else if (operation == channel::kRef) {
      // REF is the word that asks for the pop exchange here.
      ttl_table_->execPopOpr(channel);
    } else {
      platform::errLine(std::string(kErrorPrefix) + kClassName + "::doProc: invalid operation[" +
                        platform::logSafe(operation) + "]");
    }
  });
}

}  // namespace Quorvane
