#ifndef QUORVANE_BACKLOGKEEPER_BACKLOG_KEEPER_H_
#define QUORVANE_BACKLOGKEEPER_BACKLOG_KEEPER_H_

#include <string>

#include "backlogkeeper/backlog_queue.h"
#include "core/channel/channel_manager.h"

namespace Quorvane {

// One queue process of backlogKeeper: the request queue (port 7111, hands
// each spool id to the asynchronous callHub on 7103) or the forward queue
// (port 7110, hands each to relayHub on 7106). A channel brings one spool
// id; it is answered "success" once the id is in the journal. A request
// leaves the journal once callHub has answered it, which it does once the
// request's answer is stored.
//
// Thread-safety: doProc runs on one thread per connection; the queue is
// thread-safe.
class BacklogKeeper : public ChannelManager {
 public:
  static const char* const kClassName;

  BacklogKeeper(bool forward, BacklogQueue* queue);
  ~BacklogKeeper() override;

  void doProc(int socket) override;

  // The port a queue of this kind listens on.
  static int listenPort(bool forward);
  // One delivery to the queue's receiver: the exchange of
  // ForwarderChnlSelector (forward) or SrvDrvChnlSelector(true). A callHub
  // that ends the exchange without its reply has not answered. With a
  // spool_path, the file that relayHub answers with is removed.
  static DeliveryResult deliver(bool forward, const std::string& id,
                                const std::string& spool_path = "");
  // The request queue's give-up: hands id to the asynchronous callHub
  // with OPERATION "GIVEUP", which stores the request's fault instead of
  // calling its service; kDelivered once callHub has answered.
  static DeliveryResult giveUp(const std::string& id);

 private:
  BacklogQueue* queue_;
};

}  // namespace Quorvane

#endif  // QUORVANE_BACKLOGKEEPER_BACKLOG_KEEPER_H_
