/*
 * Passes each channel opened on the listener's port to the one Spool it owns, which then does all
 * reading and writing for that PUSH or POP.
 */
#include "tables/reply_store.h"

#include <string>

#include "core/channel/channel_server.h"
#include "core/common/constants.h"
#include "platform/log.h"

namespace Quorvane {

const char* const ReplyStore::kClassName = "ReplyStore";

ReplyStore::ReplyStore() {
  setSocketAddr(kPort);
  spool_ = std::make_unique<Spool>(kResSpoolTableFile);
}

ReplyStore::~ReplyStore() = default;

void ReplyStore::doProc(int socket) {
  serveChannel(socket, kClassName, [this](ChannelDescriptor& channel, MapUtil& request) {
    // Tested first, so a request without the key ends quietly instead of being logged as an
    // invalid operation.
    if (!request.exists(channel::kOperation)) return;
    const std::string operation = request[channel::kOperation];
    if (operation == channel::kPush) {
      spool_->execPushOpr(channel);
    } else if (operation == channel::kPop) {
      spool_->execPopOpr(channel);
    } else {
      platform::errLine(std::string(kErrorPrefix) + kClassName + "::doProc: invalid operation[" +
                        platform::logSafe(operation) + "]");
    }
  });
}

}  // namespace Quorvane
