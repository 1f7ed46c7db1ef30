#include "backlogkeeper/backlog_keeper.h"

#include <memory>
#include <string>

#include "core/channel/channel_server.h"
#include "core/common/constants.h"
#include "core/common/ports.h"
#include "platform/log.h"
#include "platform/net.h"
#include "procshared/channels/channel_call.h"
#include "procshared/channels/channel_clients.h"
#include "procshared/spooltext/spool_text.h"

namespace Quorvane {

const char* const BacklogKeeper::kClassName = "BacklogKeeper";

BacklogKeeper::BacklogKeeper(bool forward, BacklogQueue* queue) : queue_(queue) {
  setSocketAddr(listenPort(forward));
}

BacklogKeeper::~BacklogKeeper() {}

int BacklogKeeper::listenPort(bool forward) {
  return forward ? ports::kForwardQueue : ports::kRequestQueue;
}

void BacklogKeeper::doProc(int socket) {
  serveChannel(socket, kClassName, [this](ChannelDescriptor& channel, MapUtil&) {
    std::string id;
    if (channel.read(id) <= 0) {
      platform::errLine(std::string("*** E ***:") + kClassName + "::doProc: no spool id");
      return;
    }
    if (!queue_->add(id)) {
      // Not held: reset the connection instead of closing it, so that the
      // caller's read fails and it counts the push as failed.
      platform::resetOnClose(channel.getReadFd());
      platform::errLine(std::string("*** E ***:") + kClassName + "::doProc: not queued [" +
                        (BacklogJournal::isAcceptableId(id) ? id : std::string("<bad id>")) + "]");
      return;
    }
    channel.write(channel::kDoneReply);
  });
}

namespace {

// One exchange with the queue's receiver and what it came to.
DeliveryResult handOver(std::unique_ptr<ChannelSelector> client, bool forward,
                        const std::string& id, const std::string& spool_path) {
  ChannelCall call(std::move(client));
  if (!call.open() || !call.write(id)) return DeliveryResult::kNotDelivered;
  std::string reply;
  const bool read = call.read(&reply);
  if (!read || reply.empty()) {
    platform::errLine("BacklogKeeper::deliver: no reply for [" + id + "]");
  } else {
    platform::errLine("BacklogKeeper::deliver: [" + id + "] -> [" + reply + "]");
  }
  call.close();
  // relayHub answers with the spool id of what the next server answered,
  // which nobody reads: the posting was the whole job.
  if (forward && !spool_path.empty() && read && !reply.empty()) {
    removeSpoolData(reply, spool_path);
  }
  // The asynchronous callHub answers only once the request's answer (or a
  // fault) is stored: without that answer it may have died with the
  // request, which is handed on again (so a service may see a request
  // twice). relayHub owns what it was given: posting it again would send
  // it to another server twice.
  if (!forward && reply.empty()) return DeliveryResult::kNotAnswered;
  return DeliveryResult::kDelivered;
}

}  // namespace

DeliveryResult BacklogKeeper::deliver(bool forward, const std::string& id,
                                      const std::string& spool_path) {
  if (forward) return handOver(std::make_unique<ForwarderChnlSelector>(), true, id, spool_path);
  return handOver(std::make_unique<SrvDrvChnlSelector>(true), false, id, spool_path);
}

DeliveryResult BacklogKeeper::giveUp(const std::string& id) {
  return handOver(std::make_unique<SrvDrvChnlSelector>(true, channel::kGiveUp), false, id, "");
}

}  // namespace Quorvane
