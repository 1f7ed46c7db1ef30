#include "relayhub/forwarder.h"

#include <cstdint>
#include <memory>
#include <system_error>
#include <thread>

#include "core/common/constants.h"
#include "envelope/element_bounds.h"
#include "envelope/fault_message.h"
#include "envelope/header_reader.h"
#include "envelope/header_writer.h"
#include "envelope/local_host.h"
#include "platform/cancel.h"
#include "platform/log.h"
#include "platform/named_mutex_lock.h"
#include "procshared/channels/channel_call.h"
#include "procshared/channels/channel_clients.h"
#include "procshared/envsign/envelope_signing.h"
#include "procshared/ownurls/own_urls.h"
#include "procshared/ownurls/server_url.h"
#include "procshared/spooltext/spool_text.h"
#include "procshared/watchdog/timeout_watcher.h"
#include "relayhub/http_post.h"
#include "relayhub/peer_answer.h"
#include "relayhub/url_parse.h"

namespace Quorvane {

namespace {

platform::ObjectNameCounter forwarder_mutex_names("FORWARDERMTX");

void errorLine(const std::string& text) { platform::errLine(std::string(kErrorPrefix) + text); }

// A plain cast would turn -1 into 4294967295; a negative port becomes 0 instead.
unsigned int portOrZero(int port) { return port < 0 ? 0u : static_cast<unsigned int>(port); }

}  // namespace

bool relayCanGoNowhere(bool forwardingPossible, bool has_forward_path, bool has_hopcount,
                       unsigned int hopcount) {
  if (!forwardingPossible && !has_forward_path) return true;
  // Without a hop count in the header the number is not looked at, so the caller's initial 0 does
  // not stop such a request.
  return has_hopcount && static_cast<int32_t>(hopcount) <= 0;
}

void recordRelayPassage(std::string& envelope, const std::string& requestId,
                        const std::string& ownUrl, bool has_hopcount) {
  attachReceivedPath(envelope, requestId, ownUrl);
  updateBackwardPath(envelope, ownUrl);
  // A count of 3 leaves as 2. run() has already turned away counts of 0 and below, so the lowest
  // value sent on from there is 0, which the same check at a next relay would refuse.
  if (has_hopcount) decreaseHopCount(envelope);
}

Forwarder::Forwarder(const ChannelDescriptor& descriptor)
    : conf_(),
      mutex_(forwarder_mutex_names.next()),
      forwarding_possible_(false),
      target_port_(0),
      descriptor_(descriptor) {
  int port = 0;
  forwarding_possible_ = getForwarderInfo(target_host_, port, target_path_);
  target_port_ = portOrZero(port);

  // The first configured URL is the one written into headers; the full list is kept for the self
  // test in forwardRequest(). Without any, a URL is built from the host name.
  if (getBackwardURLs(own_urls_) && !own_urls_.empty()) {
    own_url_ = own_urls_[0];
  } else {
    own_url_ = "http://" + getLocalhostName() + ":80/entryGate.cgi";
  }
}

Forwarder::~Forwarder() {}

void Forwarder::run() {
  // An empty id (the client closed without sending one) names nothing.
  if (descriptor_.read(request_id_) <= 0 || request_id_.empty()) {
    errorLine("Forwarder::run: read failed");
    return;
  }
  const std::string spool = conf_.getSoapMessageSpoolPath();
  envelope_ = getSpoolData(request_id_, spool);
  platform::errLine("extract Operation and Parameter");

  if (envelope_.empty()) {
    // Nothing stored under the id: posting an empty body helps nobody.
    platform::errLine("Forwarder::run: no envelope stored under [" +
                      platform::logSafe(request_id_) + "]");
    answer_ = makeInvalidRequestMessage();
  } else {
    bool has_forward_path = false;
    bool has_hopcount = false;
    unsigned int hopcount = 0;
    std::vector<std::string> forward_paths;
    bool is_response = false;
    int received_paths = 0;
    {
      // One parse for the three reads, not kept through the posting.
      const ParsedEnvelope parsed(envelope_);
      getFwdInfoFromHeader(parsed, has_forward_path, forward_paths, has_hopcount, hopcount);
      is_response = isItResponseMessage(parsed);
      received_paths = countReceivedPaths(parsed);
      bool async_given = false, async = false;
      getAsyncInfoFromHeader(parsed, async_given, async);
      if (async_given && async) async_msg_id_ = getMsgIDContent(parsed);
    }

    if (is_response) {
      execBackwarding();
    } else if (relayCanGoNowhere(forwarding_possible_, has_forward_path, has_hopcount, hopcount)) {
      answer_ = makeOperationNotFoundMessage();
    } else if (received_paths >= kMaxReceivedPaths) {
      // A loop through several servers looks like a long route; no real
      // route is this long.
      platform::errLine("Forwarder::run: request has passed " + std::to_string(kMaxReceivedPaths) +
                        " relays, not forwarded");
      answer_ = makeOperationNotFoundMessage();
    } else {
      forwardRequest(has_forward_path, forward_paths, has_hopcount);
    }
  }

  answer_id_ = putSpoolData(answer_, spool);
  if (descriptor_.write(answer_id_) < 0) errorLine("Forwarder::run: write failed");
}

void Forwarder::forwardRequest(bool has_forward_path, const std::vector<std::string>& forward_paths,
                               bool has_hopcount) {
  // A forward path replaces the target that the constructor read from the configuration; without
  // one that configured target stands.
  if (has_forward_path) {
    // Only the first server matters here; a later, malformed entry is the
    // business of the server before it.
    parseUrlList(forward_paths, fwd_protocols_, fwd_hosts_, fwd_ports_, fwd_paths_);
    if (!setFirstHop()) {
      platform::errLine("Forwarder::run: first forward_path [" +
                        platform::logSafe(forward_paths[0]) + "] cannot be posted to");
      answer_ = makeOperationNotFoundMessage();
      return;
    }
  }
  std::vector<std::string> own_urls = own_urls_;
  // With no configured URLs own_urls_ is empty, and the URL built by the constructor is the only
  // one to compare with. Otherwise this merely repeats the first entry.
  own_urls.push_back(own_url_);
  if (isOwnServerUrl(targetUrl(), own_urls)) {
    // Posting to this server again would start the same job again.
    platform::errLine("Forwarder::run: posting target [" + platform::logSafe(targetUrl()) +
                      "] is this server, not forwarded");
    answer_ = makeOperationNotFoundMessage();
    return;
  }
  // The passage is recorded after the last refusal, so a refused request stays unaltered, and
  // before the posting, because the worker signs and sends envelope_ as it finds it.
  recordRelayPassage(envelope_, request_id_, own_url_, has_hopcount);
  if (execSyncMessageForward()) answer_ = makeNextServerTimeout();
}

std::string Forwarder::targetUrl() const {
  return "http://" + target_host_ + ":" + std::to_string(target_port_) + target_path_;
}

std::string Forwarder::makeNextServerTimeout() const {
  return createSOAPFaultMessage("SOAP-ENV:Server.Timeout", "Time Out occured in Server", "",
                                "next server " + targetUrl() + ": no answer within " +
                                    std::to_string(kPostingTimeLimit) + " seconds");
}

bool Forwarder::setFirstHop() {
  // A complete first entry has its path, the part found last.
  if (fwd_paths_.empty() || fwd_hosts_.empty() || fwd_ports_.empty()) return false;
  if (!isUsablePostingTarget(fwd_hosts_[0], fwd_ports_[0], fwd_paths_[0])) return false;
  target_host_ = fwd_hosts_[0];
  target_port_ = portOrZero(fwd_ports_[0]);
  target_path_ = fwd_paths_[0];
  return true;
}

bool Forwarder::execBackwarding() {
  platform::errLine("----- Forwarder::execBackwarding begin -----");
  const std::string msgId = getMsgIDContent(envelope_);
  std::string backward_path;
  // When the lookup fails nothing is posted and answer_ stays empty; the return value does not
  // tell the two outcomes apart.
  if (refToTTLTable(msgId, backward_path)) {
    std::string protocol;
    std::string host;
    std::string path;
    int port = 80;
    // "No Entry" and the empty path of a request that started here do not
    // parse: nothing is posted.
    if (parseUrl(backward_path, protocol, host, port, path)) {
      target_host_ = host;
      target_port_ = portOrZero(port);
      target_path_ = path;
      // Must be set before the worker starts: forwardThrFunc() reads it to decide whether a bare
      // acknowledgement counts as success.
      backwarding_ = true;
      if (execSyncMessageForward()) answer_ = makeNextServerTimeout();
    }
  }
  platform::errLine("----- Forwarder::execBackwarding end   -----");
  return true;
}

bool Forwarder::refToTTLTable(const std::string& msgId, std::string& backward_path) {
  static const ExchangeTexts kLines = {"Forwarder::refToTTLTable: ttlTableRefChnl open failed",
                                       "Forwarder::refToTTLTable: write failed to TTLTableRef",
                                       "Forwarder::refToTTLTable: read failed from TTLTableRef"};
  if (!reportExchange(
          exchangeOnce(std::make_unique<TTLTableRefChnlSelector>(), msgId, &backward_path),
          kLines)) {
    return false;
  }
  platform::errLine("** MsgDrv ** READ From TTLTable=[" + platform::logSafe(backward_path) + "]");
  return true;
}

// False says only that the watchdog did not cut the posting off. A refused target and a thread
// that could not be created return false too, with answer_ untouched.
bool Forwarder::execSyncMessageForward() {
  if (!isUsablePostingTarget(target_host_, target_port_, target_path_)) {
    platform::errLine("Error: posting target [" + platform::logSafe(target_host_) + ", " +
                      std::to_string(target_port_) + ", " + platform::logSafe(target_path_) +
                      "] refused!");
    return false;
  }
  // The 30 seconds cover the whole worker: waiting for the mutex, signing, connecting, sending and
  // receiving. Capturing this is sound because runWatched() joins the worker before it returns.
  const WatchedRun run = runWatched(kPostingTimeLimit, [this] { forwardThrFunc(this); });
  if (run == WatchedRun::kNotStarted) {
    platform::errLine("Forwarder::execSyncMessageForward() thread create error");
    return false;
  }
  // forwardThrFunc() itself makes no commit() call, so the watchdog can fire even while an answer
  // is being stored. The caller then overwrites answer_, including any "connection broken" fault
  // that the cut-off itself caused.
  return run == WatchedRun::kTimedOut;
}

void Forwarder::forwardThrFunc(Forwarder* self) {
  platform::NamedMutexLock hold(&self->mutex_);
  if (!hold.lock()) {
    platform::CancelToken* token = platform::CancelToken::current();
    if (token != nullptr && token->fired()) return;  // cut off while waiting
    // The mutex only marks the job's posting; failing to take it is no
    // reason to drop the posting.
    platform::errLine("Forwarder::forwardThrFunc: job mutex not taken");
  }
  if (self->conf_.isAddSignatureTrue() &&
      !addSignatureToString(self->envelope_, self->conf_.getSecKeyPath() + kPrivateKeyFile)) {
    platform::errLine("[[Error!!]] void* MsgDrv::localSyncThrFunc(void*)");
    platform::errLine("            addSignature failed.");
  }
  const HttpPost post(self->target_host_, self->target_port_, self->target_path_);
  const HttpPostResult result = post.post(self->envelope_, self->soap_action_, kPeerAnswerLimit);
  if (result.outcome == HttpPostResult::Outcome::kCancelled) return;  // the watchdog answers
  if (result.outcome == HttpPostResult::Outcome::kNotConnected ||
      result.outcome == HttpPostResult::Outcome::kRefused) {
    platform::errLine("Error: socket [" + platform::logSafe(self->target_host_) + ", " +
                      std::to_string(self->target_port_) + "] cannot open!");
    self->answer_ = makeNextServerFault(self->targetUrl(), "connection refused or host unknown");
  } else {
    // Nothing of a partial or unusable answer is passed on.
    std::string problem;
    PeerAnswer answer = readPeerAnswer(result);
    // The bound comes before any parse of what the next server sent.
    if (answer.ok && !withinElementBounds(answer.envelope)) {
      problem = "answer refused, too many attributes on one element";
    } else if (isAcknowledgement(answer, self->backwarding_, self->async_msg_id_)) {
      self->answer_.clear();  // taken by the next server; its answer comes later
    } else if (answer.ok) {
      self->answer_.swap(answer.envelope);
    } else {
      problem = answer.problem;
    }
    if (!problem.empty()) {
      const std::string why =
          result.error.empty() ? "" : " (" + platform::logSafe(result.error) + ")";
      platform::errLine("Error: next server [" + platform::logSafe(self->targetUrl()) +
                        "]: " + problem + why);
      self->answer_ = makeNextServerFault(self->targetUrl(), problem);
    }
  }
}

}  // namespace Quorvane
