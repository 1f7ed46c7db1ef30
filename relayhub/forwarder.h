#ifndef QUORVANE_RELAYHUB_FORWARDER_H_
#define QUORVANE_RELAYHUB_FORWARDER_H_

#include <string>
#include <vector>

#include "core/channel/channel_descriptor.h"
#include "core/config/srv_conf.h"
#include "platform/named_object.h"

namespace Quorvane {

// One relay job: the one exchange of an opened relayHub channel. Reads the
// spool id of an envelope and posts the envelope over HTTP to another
// server: a request to the first server of its forward path, else to the
// configured forwarder, after recording this server's passage in its
// header block; an answer travelling back (a response) unchanged to the
// backward path that expiryWatch holds for its message id. Whatever comes
// back (the other server's answer from its first "<", an OperationNotFound
// fault when the request can go nowhere, a Timeout fault when the posting
// took more than 30 seconds, or an empty answer) is stored in the spool
// and its id is written back, once.
//
// Created per channel, run once, destroyed. Thread-safety: used by the
// connection's thread; the posting thread touches the object only while
// that thread waits for it.
class Forwarder {
 public:
  // Whole seconds a posting may take.
  static const int kPostingTimeLimit = 30;
  // A request that has passed this many relays is taken to be looping.
  static const int kMaxReceivedPaths = 32;

  // Parses server.conf (throws when it does not load; its reason is
  // logged) and reads the forwarder and backward settings.
  explicit Forwarder(const ChannelDescriptor& descriptor);
  ~Forwarder();
  Forwarder(const Forwarder&) = delete;
  Forwarder& operator=(const Forwarder&) = delete;

  // The job.
  void run();

  // Posts the response to its backward path; nothing when expiryWatch has
  // no usable one. Always true.
  bool execBackwarding();
  // Asks expiryWatch (REF) for the backward path of msgId.
  bool refToTTLTable(const std::string& msgId, std::string& backwardPath);
  // Posts the envelope to the posting target on a thread of its own under
  // the watchdog; true when the watchdog cut it off. A target that may not
  // be posted to (isUsablePostingTarget) is logged and not posted to.
  bool execSyncMessageForward();
  // The posting target becomes the first entry of the parsed forward path.
  // False (target unchanged) when that entry is incomplete or may not be
  // posted to.
  bool setFirstHop();

  const std::string& ownUrl() const { return own_url_; }

 private:
  static void forwardThrFunc(Forwarder* self);
  // The posting target as a URL, for faults and the self test.
  std::string targetUrl() const;
  // The Timeout fault of a posting that the watchdog cut off.
  std::string makeNextServerTimeout() const;
  // Records the passage in a request and posts it.
  void forwardRequest(bool hasForwardPath, const std::vector<std::string>& forwardPaths,
                      bool hasHopcount);

  SrvConf conf_;
  platform::NamedMutex mutex_;  // "FORWARDERMTX" + counter, held while posting
  std::string own_url_;
  std::vector<std::string> own_urls_;  // every configured spelling
  bool forwarding_possible_;
  std::string target_host_;
  unsigned int target_port_;
  std::string target_path_;
  std::vector<std::string> fwd_protocols_;
  std::vector<std::string> fwd_hosts_;
  std::vector<int> fwd_ports_;
  std::vector<std::string> fwd_paths_;
  std::string soap_action_;  // always empty
  ChannelDescriptor descriptor_;
  std::string envelope_;
  std::string answer_;
  std::string request_id_;
  std::string answer_id_;
  bool backwarding_ = false;  // posting an answer back along its backward path
  // The message id of an asynchronous request being forwarded, else "".
  std::string async_msg_id_;
};

// Whether a request can go nowhere: no forwarder and no forward path, or a
// hop count that is used up. The hop count is read as the signed number it
// was written as, so a negative one is used up too (it would otherwise
// never reach 0 and the request could travel for ever).
bool relayCanGoNowhere(bool forwardingPossible, bool hasForwardPath, bool hasHopcount,
                       unsigned int hopcount);

// The passage of this relay in a request's header block: a received_path
// (time requestId, url ownUrl) first, the backward path set to ownUrl and,
// when there is one, the hop count lowered by one. A request without
// header block is left as it is.
void recordRelayPassage(std::string& envelope, const std::string& requestId,
                        const std::string& ownUrl, bool hasHopcount);

}  // namespace Quorvane

#endif  // QUORVANE_RELAYHUB_FORWARDER_H_
