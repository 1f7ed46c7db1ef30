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
#include "platform/named_mutex_lock.h"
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

std::string MsgDrv::signedCopyId(const std::string& answer_id, const char* place) {
  if (!signingConfigured()) return answer_id;
  std::string answer = getSpoolData(answer_id, spoolPath());
  if (!signIfConfigured(&answer, place)) return answer_id;
  // When the signed copy cannot be stored the unsigned answer still goes out.
  std::string signed_id = putSpoolData(answer, spoolPath());
  return signed_id.empty() ? answer_id : signed_id;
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

  const WatchedRun run = runWatched(timeout, [this, worker] { worker(this); });
  if (run == WatchedRun::kNotStarted) {
    // No worker, no call: the client sees the channel close.
    platform::errLine("MsgDrv::sendToSrvDrvOrFwd() thread create error");
    return false;
  }
  return run == WatchedRun::kTimedOut;
}

void MsgDrv::workerAnswer(const std::string& id) {
  // The commit step decides, atomically against the watchdog, who answers.
  platform::CancelToken* token = platform::CancelToken::current();
  if (token != nullptr && !token->commit()) return;
  descriptor.write(id);
}

bool MsgDrv::callPeer(std::unique_ptr<ChannelSelector> client, const ExchangeTexts& lines,
                      std::string* answer_id) {
  ChannelCall call(std::move(client));
  if (!call.open()) {
    platform::errLine(lines.open_failed);
    return false;
  }
  platform::NamedMutexLock hold(&requestMutex);
  if (!hold.lock()) return false;
  if (!call.write(requestId)) {
    platform::errLine(lines.write_failed);
    return false;
  }
  if (!call.read(answer_id)) {
    platform::errLine(lines.read_failed);
    return false;
  }
  hold.unlock();
  call.close();
  return true;
}

void MsgDrv::localSyncThrFunc(MsgDrv* self) {
  static const ExchangeTexts kLines = {"MsgDrv::run: SrvDrvChnl open failed",
                                       "MsgDrv::run: write failed to SrvDrv",
                                       "MsgDrv::run: read failed from SrvDrv"};
  std::string answerId;
  if (!self->callPeer(std::make_unique<SrvDrvChnlSelector>(false), kLines, &answerId)) return;
  answerId = self->signedCopyId(answerId, "[[Error!!]] void* MsgDrv::localSyncThrFunc(void*)");
  self->responseId = answerId;
  self->workerAnswer(answerId);
}

void MsgDrv::fwderSyncThrFunc(MsgDrv* self) {
  static const ExchangeTexts kLines = {"MsgDrv::run: FwderChnl open failed",
                                       "MsgDrv::run: write failed to Fwder",
                                       "MsgDrv::run: read failed from Fwder"};
  std::string answerId;
  if (!self->callPeer(std::make_unique<ForwarderChnlSelector>(), kLines, &answerId)) return;
  platform::errLine("** MsgDrv ** READ From Fwder=[" + answerId + "]");
  self->responseId = answerId;
  self->workerAnswer(answerId);
}

}  // namespace Quorvane
