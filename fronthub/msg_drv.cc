#include "fronthub/msg_drv.h"

#include <climits>
#include <exception>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "envelope/header_reader.h"
#include "envelope/fault_message.h"
#include "envelope/operation.h"
#include "envelope/xml_modifier.h"
#include "platform/cancel.h"
#include "core/common/constants.h"
#include "platform/log.h"
#include "procshared/catalog/ssml_info.h"
#include "procshared/catalog/ssml_info_func.h"
#include "procshared/channels/channel_call.h"
#include "procshared/channels/channel_clients.h"
#include "procshared/envsign/envelope_signing.h"
#include "procshared/ownurls/own_urls.h"
#include "procshared/spooltext/spool_text.h"
#include "procshared/watchdog/timeout_watcher.h"
#include "relayhub/server_url.h"

namespace Quorvane {

namespace {

const char* const kErr = kErrorPrefix;
const char kSignFailed[] = "            addSignatureToString failed.";
const char kForwardPathQuery[] =
    "/Envelope/Header/quorvane-header-block/forwarder/forward_path=?";
const int kForwardingSeconds = 120;

platform::ObjectNameCounter& mutexCounter() {
  static platform::ObjectNameCounter counter("MSGDRVMTX");
  return counter;
}

// Holds the request mutex for a worker and releases it on every way out.
class MutexHold {
 public:
  explicit MutexHold(platform::NamedMutex* mutex) : mutex_(mutex), held_(false) {}
  ~MutexHold() { release(); }
  bool lock() { return held_ = mutex_->lock(-1); }
  void release() {
    if (held_) mutex_->unlock();
    held_ = false;
  }

 private:
  platform::NamedMutex* mutex_;
  bool held_;
};

}  // namespace

int clampSeconds(unsigned seconds) {
  return seconds > static_cast<unsigned>(INT_MAX) ? INT_MAX : static_cast<int>(seconds);
}

MsgDrv::MsgDrv(const ChannelDescriptor& d)
    : srvConf(nullptr),
      requestMutex(mutexCounter().next()),
      forwarderAvailable(false),
      operationFound(false),
      descriptor(d),
      timeout(0) {
  std::string host, cgiLocation;
  int port = 0;
  forwarderAvailable = getForwarderInfo(host, port, cgiLocation);
  if (!getBackwardURLs(myUrls)) platform::errLine("local URL not Exist");
}

MsgDrv::~MsgDrv() {}

std::string MsgDrv::spoolPath() const { return srvConf->getSoapMessageSpoolPath(); }

bool MsgDrv::signingConfigured() const { return srvConf->isAddSignatureTrue(); }

std::string MsgDrv::operationName() const {
  return operation.empty() ? std::string() : operation[0];
}

bool MsgDrv::signIfConfigured(std::string* text, const char* place) {
  if (!signingConfigured()) return false;
  if (addSignatureToString(*text, srvConf->getSecKeyPath() + kPrivateKeyFile)) return true;
  platform::errLine(place);
  platform::errLine(kSignFailed);
  return false;
}

bool MsgDrv::answerText(const std::string& text) {
  responseId = putSpoolData(text, spoolPath());
  if (responseId.empty()) return false;
  return descriptor.write(responseId) > 0;
}

bool MsgDrv::answerUnsigned(const std::string& fault) {
  answerText(fault);
  return false;
}

bool MsgDrv::IsThisMyselfUrl(std::string url) {
  std::vector<std::string> urls;
  if (!getBackwardURLs(urls)) {
    platform::errLine("Error: IsThisMyselfUrl: getBackwardURLs failed.");
    return false;
  }
  // Any spelling of the own URL counts (":80", case, a host resolving to
  // this machine), or relayHub would post the request back here for ever.
  return isOwnServerUrl(url, urls);
}

bool MsgDrv::run() {
  // 1-2. The request's spool id and its envelope.
  if (descriptor.read(requestId) < 0) {
    platform::errLine(std::string(kErr) + "run: read failed");
    return false;
  }
  message = getSpoolData(requestId, spoolPath());
  // Only SOAP 1.1 envelopes are routed: a SOAP 1.2 Body in a 1.1 answer
  // would be valid in neither version.
  if (isOtherThanSoap11Envelope(message)) {
    return answerUnsigned(makeVersionMismatchMessage());
  }

  // 3. A poll: a message id and an empty Body.
  bool isPoll = false;
  isItMsgID(message, isPoll);
  if (isPoll) {
    popFromResponseSpool(requestId);
    return true;
  }

  // 4. An answer that has come back to where its request started.
  bool isResponse = isItResponseMessage(message);
  std::string msgId = getMsgIDContent(message);
  std::string backwardPath;
  if (!msgId.empty()) refToTTLTable(msgId, backwardPath);
  if (isResponse && backwardPath.empty()) {
    PushToResponseSpool(requestId);
    return true;
  }

  // 5. The operation.
  std::string nsUri;
  if (!extractOperationAndParam(message, operation, paramNames, paramValues, &nsUri)) {
    return answerUnsigned(makeInvalidRequestMessage());
  }

  // 6. Routing data of the header block.
  bool asyncGiven = false, async = false;
  getAsyncInfoFromHeader(message, asyncGiven, async);
  bool forwarded = false, hopCountGiven = false;
  std::vector<std::string> forwardPath;
  unsigned hopCount = 0;
  getFwdInfoFromHeader(message, forwarded, forwardPath, hopCountGiven, hopCount);

  // 7. This server's own entry at the head of the forward path.
  bool lastHop = false;
  if (forwarded && !forwardPath.empty() && IsThisMyselfUrl(forwardPath[0])) {
    int result = -1;
    try {
      XmlModifier modifier(message);
      result = modifier.del(kForwardPathQuery);
      if (result == 0) message = modifier.toString();
    } catch (const std::exception&) {
      result = -1;
    }
    if (result != 0) {
      platform::errLine(std::string(kErr) + "MsgDrv:: forward_path remove failed.");
      return false;
    }
    if (updateSpoolData(requestId, message, spoolPath()) < 0) {
      platform::errLine(std::string(kErr) + "MsgDrv:: update SOAP Message failed.");
      return false;
    }
    if (forwardPath.size() > 1) {
      forwardPath.erase(forwardPath.begin());
    } else {
      forwardPath.clear();
      forwarded = false;
      lastHop = true;
    }
  }

  // 8. The envelope's time-to-live.
  timeout = 0;
  bool ttlGiven = false;
  unsigned ttl = 0;
  std::string ttlType;
  getTTLInfo(message, ttlGiven, ttl, ttlType);
  if (ttlGiven) timeout = clampSeconds(ttl);

  // 9. The operation's service data.
  SSMLInfo info;
  info.setOperationName(operationName());
  info.setNsUri(nsUri);
  operationFound = SSMLInfoFunc::getSSMLInfo(info);

  // 10. Unknown here and no way on.
  if (!operationFound && (lastHop || (!forwarderAvailable && !forwarded))) {
    return answerUnsigned(makeOperationNotFoundMessage());
  }

  // 11. Asynchronous.
  if (asyncGiven && async) {
    if (pushToQueue(operationFound, forwarded, hopCountGiven, hopCount)) return true;
    signIfConfigured(&responseMessage, "[[Error!!]] void* MsgDrv::pushToQueue TimeoutMsg");
    answerText(responseMessage);
    return true;
  }

  // 12. Synchronous.
  if (!ttlGiven) timeout = clampSeconds(info.getSyncTTL());
  if (!sendToSrvDrvOrFwd(forwarded)) return true;
  responseMessage = makeTimeoutMessage();
  signIfConfigured(&responseMessage,
                   "[[Error!!]] void* MsgDrv:: sendToSrvDrvOrFwd TimeOutMsg");
  answerText(responseMessage);
  return true;
}

bool MsgDrv::sendToSrvDrvOrFwd(bool forwarded) {
  void (*worker)(MsgDrv*) = &MsgDrv::localSyncThrFunc;
  if (!operationFound || forwarded) {
    timeout = kForwardingSeconds;
    worker = &MsgDrv::fwderSyncThrFunc;
  }

  platform::CancelToken token;
  std::thread thread;
  try {
    thread = std::thread([this, worker, &token] {
      platform::CancelToken::Scope scope(&token);
      worker(this);
    });
  } catch (const std::system_error&) {
    // No worker, no call: the client sees the channel close.
    platform::errLine("MsgDrv::sendToSrvDrvOrFwd() thread create error");
    return false;
  }

  TimeoutWatcher watcher(timeout, &token);
  watcher.start();
  try {
    thread.join();
  } catch (const std::system_error&) {
    platform::errLine("MsgDrv::sendToSrvDrvOrFwd() thread join error");
  }
  watcher.stop();
  return watcher.isTimedOut();
}

void MsgDrv::workerAnswer(const std::string& id) {
  // The commit step decides, atomically against the watchdog, who answers.
  platform::CancelToken* token = platform::CancelToken::current();
  if (token != nullptr && !token->commit()) return;
  descriptor.write(id);
}

void MsgDrv::localSyncThrFunc(MsgDrv* self) {
  std::string answerId;
  {
    ChannelCall call(std::make_unique<SrvDrvChnlSelector>(false));
    if (!call.open()) {
      platform::errLine("MsgDrv::run: SrvDrvChnl open failed");
      return;
    }
    MutexHold hold(&self->requestMutex);
    if (!hold.lock()) return;
    if (!call.write(self->requestId)) {
      platform::errLine("MsgDrv::run: write failed to SrvDrv");
      return;
    }
    if (!call.read(&answerId)) {
      platform::errLine("MsgDrv::run: read failed from SrvDrv");
      return;
    }
    hold.release();
    call.close();
  }
  if (self->signingConfigured()) {
    std::string answer = getSpoolData(answerId, self->spoolPath());
    if (self->signIfConfigured(&answer, "[[Error!!]] void* MsgDrv::localSyncThrFunc(void*)")) {
      // Storing the signed copy failed: the unsigned answer still goes out.
      std::string signedId = putSpoolData(answer, self->spoolPath());
      if (!signedId.empty()) answerId = signedId;
    }
  }
  self->responseId = answerId;
  self->workerAnswer(answerId);
}

void MsgDrv::fwderSyncThrFunc(MsgDrv* self) {
  std::string answerId;
  {
    ChannelCall call(std::make_unique<ForwarderChnlSelector>());
    if (!call.open()) {
      platform::errLine("MsgDrv::run: FwderChnl open failed");
      return;
    }
    MutexHold hold(&self->requestMutex);
    if (!hold.lock()) return;
    if (!call.write(self->requestId)) {
      platform::errLine("MsgDrv::run: write failed to Fwder");
      return;
    }
    if (!call.read(&answerId)) {
      platform::errLine("MsgDrv::run: read failed from Fwder");
      return;
    }
    platform::errLine("** MsgDrv ** READ From Fwder=[" + answerId + "]");
    hold.release();
    call.close();
  }
  self->responseId = answerId;
  self->workerAnswer(answerId);
}

}  // namespace Quorvane
