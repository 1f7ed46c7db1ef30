/*
 * Serves one client exchange: reads a request id from the channel, loads the envelope from the
 * spool, and decides how it is answered. Polls and arriving answers are settled first; other
 * requests go to a queue, to the local service driver or to the forwarder. What travels over the
 * channels is spool ids, so the envelope text and its spool file must stay in step. run() wraps
 * route() and afterwards deletes the spool files the exchange owns, except the one handed to the
 * client. In a synchronous call a watched worker and the time-out path compete to answer, and a
 * commit step lets one of them win.
 */
#include "fronthub/msg_drv.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/common/constants.h"
#include "envelope/fault_message.h"
#include "envelope/header_reader.h"
#include "envelope/operation.h"
#include "envelope/xml_modifier.h"
#include "platform/cancel.h"
#include "platform/log.h"
#include "platform/named_mutex_lock.h"
#include "procshared/catalog/ssml_info.h"
#include "procshared/catalog/ssml_info_func.h"
#include "procshared/channels/channel_call.h"
#include "procshared/channels/channel_clients.h"
#include "procshared/envsign/envelope_signing.h"
#include "procshared/ownurls/own_urls.h"
#include "procshared/ownurls/server_url.h"
#include "procshared/spooltext/spool_text.h"
#include "procshared/watchdog/timeout_watcher.h"

namespace Quorvane {

namespace {

const char* const kErr = kErrorPrefix;
const char kSignFailed[] = "            addSignatureToString failed.";
const char kForwardPathQuery[] = "/Envelope/Header/quorvane-header-block/forwarder/forward_path=?";
// Replaces both the envelope's own limit and the catalog's limit when a request goes to the
// forwarder.
const int kForwardingSeconds = 120;
const char kInternalError[] = "Server.InternalError";

// The static local is created once, on first use, and shared by all MsgDrv objects, so each
// constructor draws its mutex name from the same counter.
platform::ObjectNameCounter& mutexCounter() {
  static platform::ObjectNameCounter counter("MSGDRVMTX");
  return counter;
}

}  // namespace

// The comparison is done unsigned, before the cast. With a 32-bit int, 3000000000 becomes
// 2147483647 instead of a negative limit, while 30 stays 30.
int clampSeconds(unsigned seconds) {
  return seconds > static_cast<unsigned>(INT_MAX) ? INT_MAX : static_cast<int>(seconds);
}

// srvConf starts out null and spoolPath() dereferences it on every run, even one whose channel
// read fails, so it has to be set before run() is called.
MsgDrv::MsgDrv(const ChannelDescriptor& d)
    : srvConf(nullptr),
      request_mutex_(mutexCounter().next()),
      forwarder_available_(false),
      operation_found_(false),
      descriptor_(d),
      timeout_(0),
      worker_answered_(false),
      call_failure_(nullptr) {
  std::string host, cgiLocation;
  int port = 0;
  forwarder_available_ = getForwarderInfo(host, port, cgiLocation);
  // Not fatal: requests are still served, but my_urls_ then gives IsThisMyselfUrl() nothing to
  // compare with.
  if (!getBackwardURLs(my_urls_)) platform::errLine("local URL not Exist");
}

MsgDrv::~MsgDrv() {}

std::string MsgDrv::spoolPath() const { return srvConf->getSoapMessageSpoolPath(); }

bool MsgDrv::signingConfigured() const { return srvConf->isAddSignatureTrue(); }

std::string MsgDrv::operationName() const {
  return operation_.empty() ? std::string() : operation_[0];
}

// True means the text now carries a signature. False covers both signing switched off and signing
// failed; only the failure is logged. Callers that send faults ignore the result and send the text
// either way.
bool MsgDrv::signIfConfigured(std::string* text, const char* place) {
  if (!signingConfigured()) return false;
  if (addSignatureToString(*text, srvConf->getSecKeyPath() + kPrivateKeyFile)) return true;
  platform::errLine(place);
  platform::errLine(kSignFailed);
  return false;
}

// Returns the id to hand out: a new signed copy, or answer_id itself whenever a copy is not wanted
// or cannot be made. With signing off and always false it returns before touching the spool. With
// always true a copy is made even if it stays unsigned.
std::string MsgDrv::clientCopyId(const std::string& answer_id, const char* place, bool always) {
  if (!signingConfigured() && !always) return answer_id;
  std::string answer = getSpoolData(answer_id, spoolPath());
  if (answer.empty()) return answer_id;
  if (!signIfConfigured(&answer, place) && !always) return answer_id;
  // When the copy cannot be stored the stored answer itself still goes out.
  std::string copy_id = putSpoolData(answer, spoolPath());
  if (copy_id.empty()) return answer_id;
  own(copy_id);
  return copy_id;
}

// Skipping empty ids lets callers pass the result of putSpoolData() before checking it, and keeps
// removeOwnedFiles() from asking the spool to delete a nameless entry.
void MsgDrv::own(const std::string& id) {
  if (!id.empty()) owned_ids_.push_back(id);
}

void MsgDrv::disown(const std::string& id) {
  owned_ids_.erase(std::remove(owned_ids_.begin(), owned_ids_.end(), id), owned_ids_.end());
}

// A write result of zero counts as failure too. handed_id_ is set only after a successful write,
// because that is what exempts the file from deletion; an answer that was not delivered stays
// owned.
bool MsgDrv::handToClient(const std::string& id) {
  if (descriptor_.write(id) <= 0) return false;
  handed_id_ = id;
  return true;
}

// Example: with a request, an answer and its signed copy owned and the copy handed out, the
// request and the unsigned answer are deleted and the copy stays.
void MsgDrv::removeOwnedFiles() {
  // The answer the client was given is read by entryGate after this
  // exchange; entryGate removes it. One that did not reach it goes here.
  disown(handed_id_);
  const std::string spool = spoolPath();
  for (const std::string& id : owned_ids_) removeSpoolData(id, spool);
  owned_ids_.clear();
}

// False means either that the text could not be stored, in which case nothing is written to the
// client, or that the write to the client failed.
bool MsgDrv::answerText(const std::string& text) {
  response_id_ = putSpoolData(text, spoolPath());
  own(response_id_);
  if (response_id_.empty()) return false;
  return handToClient(response_id_);
}

// The constant false lets route() refuse a request in a single return statement; it says nothing
// about whether the fault reached the client.
bool MsgDrv::answerUnsigned(const std::string& fault) {
  answerText(fault);
  return false;
}

bool MsgDrv::IsThisMyselfUrl(std::string url) {
  // The own URLs were read when the request came in (empty when that read
  // failed).
  if (my_urls_.empty()) {
    platform::errLine("Error: IsThisMyselfUrl: getBackwardURLs failed.");
    // The request is then treated as meant for another server and its forward path is left as it
    // is.
    return false;
  }
  // Any spelling of the own URL counts (":80", case, a host resolving to
  // this machine), or relayHub would post the request back here for ever.
  return isOwnServerUrl(url, my_urls_);
}

// Cleanup comes after route() on its true and false returns alike, since the channel peers are
// given ids and the files must exist until the call is over.
bool MsgDrv::run() {
  const bool result = route();
  removeOwnedFiles();
  return result;
}

bool MsgDrv::route() {
  if (!readRequest()) return false;
  // Parsed once for every read below; parsed again only after an edit.
  auto parsed = std::make_unique<ParsedEnvelope>(message_);
  // Only SOAP 1.1 envelopes are routed: a SOAP 1.2 Body in a 1.1 answer
  // would be valid in neither version.
  if (isOtherThanSoap11Envelope(*parsed)) {
    return answerUnsigned(makeVersionMismatchMessage());
  }
  // Polls and arriving answers are settled before the operation is extracted, so they never reach
  // the catalog lookup or the refusal checks.
  if (answerPoll(*parsed)) return true;
  if (fileArrivingAnswer(*parsed)) return true;
  std::string ns_uri;
  if (!extractOperation(*parsed, &ns_uri)) {
    return answerUnsigned(makeInvalidRequestMessage());
  }
  Routing routing = readRouting(*parsed);
  // Takes the address of the pointer because removing the entry replaces the tree; readTTL() below
  // must read the new one.
  if (!dropOwnForwardPathEntry(&routing, &parsed)) return false;
  readTTL(*parsed, &routing);
  parsed.reset();  // the last read: the tree is not kept through the call

  SSMLInfo info;
  if (!lookUpService(ns_uri, &info)) {
    return answerUnsigned(asyncFault(kInternalError, "server catalog not reachable"));
  }
  const std::string fault = refusal(routing, info);
  if (!fault.empty()) return answerUnsigned(fault);
  if (routing.async) {
    routeAsync(routing);
  } else {
    routeSync(routing, info);
  }
  // True means the request was routed, not that the service succeeded: a time-out or a failed peer
  // call answered within routeSync() ends here as well.
  return true;
}

bool MsgDrv::readRequest() {
  if (descriptor_.read(request_id_) < 0) {
    platform::errLine(std::string(kErr) + "run: read failed");
    return false;
  }
  // Nothing reads the request once this exchange is over, unless it is an
  // answer that is filed.
  own(request_id_);
  message_ = getSpoolData(request_id_, spoolPath());
  return true;
}

bool MsgDrv::answerPoll(const ParsedEnvelope& parsed) {
  bool is_poll = false;
  isItMsgID(parsed, is_poll);
  if (!is_poll) return false;
  popFromResponseSpool(request_id_);
  return true;
}

// True means the envelope was an answer and has been dealt with here. If the table holds a
// backward path for its message id, the answer is not filed but goes on through the normal
// routing. Without a message id there is no lookup, so an answer is filed.
bool MsgDrv::fileArrivingAnswer(const ParsedEnvelope& parsed) {
  bool is_response = isItResponseMessage(parsed);
  std::string msg_id = getMsgIDContent(parsed);
  std::string backward_path;
  if (!msg_id.empty()) refToTTLTable(msg_id, backward_path);
  if (!is_response || !backward_path.empty()) return false;
  // Filed in replyStore, whose table names it from now on (a push that
  // did not file it leaves it to the sweep).
  disown(request_id_);
  PushToResponseSpool(request_id_);
  return true;
}

bool MsgDrv::extractOperation(const ParsedEnvelope& parsed, std::string* ns_uri) {
  return extractOperationAndParam(parsed, operation_, param_names_, param_values_, ns_uri);
}

MsgDrv::Routing MsgDrv::readRouting(const ParsedEnvelope& parsed) {
  Routing routing;
  bool async_given = false, async = false;
  getAsyncInfoFromHeader(parsed, async_given, async);
  // Both are needed: a header that is present but says false still leads to a synchronous call.
  routing.async = async_given && async;
  getFwdInfoFromHeader(parsed, routing.forwarded, routing.forward_path, routing.hop_count_given,
                       routing.hop_count);
  return routing;
}

// True means routing may continue, also when there was nothing to drop. False ends the request
// with a log line. The entry has to go from message_, the parsed tree, the spool file and the path
// in routing, since later steps read each of these.
bool MsgDrv::dropOwnForwardPathEntry(Routing* routing, std::unique_ptr<ParsedEnvelope>* parsed) {
  std::vector<std::string>& path = routing->forward_path;
  if (!routing->forwarded || path.empty() || !IsThisMyselfUrl(path[0])) return true;
  int result = -1;
  try {
    XmlModifier modifier(message_);
    result = modifier.del(kForwardPathQuery);
    if (result == 0) {
      message_ = modifier.toString();
      *parsed = std::make_unique<ParsedEnvelope>(message_);
    }
  } catch (const std::exception&) {
    result = -1;
  }
  if (result != 0) {
    platform::errLine(std::string(kErr) + "MsgDrv:: forward_path remove failed.");
    return false;
  }
  // callPeer() passes on just request_id_, so without this update the next reader of the spool
  // would still find this server at the head of the path.
  if (updateSpoolData(request_id_, message_, spoolPath()) < 0) {
    platform::errLine(std::string(kErr) + "MsgDrv:: update SOAP Message failed.");
    return false;
  }
  // A path of this server and B becomes just B and is still forwarded. A path of this server alone
  // becomes empty: the request is to be served here, and last_hop makes refusal() reject an
  // unknown operation instead of sending it on.
  if (path.size() > 1) {
    path.erase(path.begin());
  } else {
    path.clear();
    routing->forwarded = false;
    routing->last_hop = true;
  }
  return true;
}

void MsgDrv::readTTL(const ParsedEnvelope& parsed, Routing* routing) {
  timeout_ = 0;
  unsigned ttl = 0;
  std::string ttl_type;
  // ttl_given is kept in routing so that routeSync() can tell a missing limit from one given as 0.
  getTTLInfo(parsed, routing->ttl_given, ttl, ttl_type);
  if (routing->ttl_given) timeout_ = clampSeconds(ttl);
}

// False is kept for an unreachable catalog. An operation the catalog does not know still returns
// true, with operation_found_ false, because the forwarder may be able to take it.
bool MsgDrv::lookUpService(const std::string& ns_uri, SSMLInfo* info) {
  info->setOperationName(operationName());
  info->setNsUri(ns_uri);
  const SSMLInfoFunc::Lookup lookup = SSMLInfoFunc::lookUpSSMLInfo(*info);
  if (lookup == SSMLInfoFunc::Lookup::kUnreachable) {
    // Not "no such operation": the client may try again once the catalog
    // is back.
    platform::errLine(std::string(kErr) + "MsgDrv::run: catalog not reachable");
    return false;
  }
  operation_found_ = lookup == SSMLInfoFunc::Lookup::kFound;
  return true;
}

// An empty result means go on. An unknown operation passes if the request is marked as forwarded,
// or if a forwarder is available and this is not the last hop; sendToSrvDrvOrFwd() then picks the
// forwarder.
std::string MsgDrv::refusal(const Routing& routing, const SSMLInfo& info) {
  // Offered here, but with nothing to call (its type names no connection,
  // or its connection no method): calling would only time out.
  if (operation_found_ && !routing.forwarded && !SSMLInfoFunc::hasCallableConnection(info)) {
    platform::errLine(std::string(kErr) + "MsgDrv::run: operation " +
                      platform::logSafe(operationName()) + " has the type " +
                      platform::logSafe(info.getOperationType()) +
                      ", which names no connection with a method (StdIO or Socket); not served"
                      " (catalogKeeper's log names the SSML file)");
    return makeOperationNotFoundMessage();
  }
  // Unknown here and no way on.
  if (!operation_found_ && (routing.last_hop || (!forwarder_available_ && !routing.forwarded))) {
    // Without its settings the server cannot tell where the request goes.
    if (my_urls_.empty()) return asyncFault(kInternalError, "server settings not readable");
    return makeOperationNotFoundMessage();
  }
  return std::string();
}

void MsgDrv::routeAsync(const Routing& routing) {
  // True means nothing is left to send from here. On false the client gets whatever text
  // response_message_ holds after the call.
  if (pushToQueue(operation_found_, routing.forwarded, routing.hop_count_given,
                  routing.hop_count)) {
    return;
  }
  signIfConfigured(&response_message_, "[[Error!!]] void* MsgDrv::pushToQueue TimeoutMsg");
  answerText(response_message_);
}

void MsgDrv::routeSync(const Routing& routing, const SSMLInfo& info) {
  // The envelope's limit wins over the catalog's: with 30 in the envelope and 60 in the catalog, a
  // local call gets 30. A forwarded one gets kForwardingSeconds regardless.
  if (!routing.ttl_given) timeout_ = clampSeconds(info.getSyncTTL());
  if (!sendToSrvDrvOrFwd(routing.forwarded)) return;
  response_message_ = makeTimeoutMessage();
  signIfConfigured(&response_message_, "[[Error!!]] void* MsgDrv:: sendToSrvDrvOrFwd TimeOutMsg");
  answerText(response_message_);
}

// True means the time ran out and the caller still has to answer. False means the matter is
// closed: the worker answered, or a fault was sent from here.
bool MsgDrv::sendToSrvDrvOrFwd(bool forwarded) {
  void (*worker)(MsgDrv*) = &MsgDrv::localSyncThrFunc;
  // A forwarded request goes to the forwarder even when the operation is also offered here.
  if (!operation_found_ || forwarded) {
    timeout_ = kForwardingSeconds;
    worker = &MsgDrv::fwderSyncThrFunc;
  }

  const WatchedRun run = runWatched(timeout_, [this, worker] { worker(this); });
  if (run == WatchedRun::kNotStarted) {
    platform::errLine("MsgDrv::sendToSrvDrvOrFwd() thread create error");
    call_failure_ = "server thread not created";
  }
  if (run == WatchedRun::kTimedOut) return true;
  // Also reached when the thread never started, as worker_answered_ is then still false from the
  // constructor. call_failure_ is null if callPeer() could not take its mutex, hence the general
  // text.
  if (!worker_answered_) {
    // The worker has ended without an answer: a server fault, not silence.
    std::string fault = createSOAPFaultMessage(
        kInternalError, call_failure_ != nullptr ? call_failure_ : "server call failed", "server",
        operationName() + " not respond");
    signIfConfigured(&fault, "[[Error!!]] void* MsgDrv:: sendToSrvDrvOrFwd InternalError");
    answerText(fault);
  }
  return false;
}

void MsgDrv::workerAnswer(const std::string& id) {
  // The commit step decides, atomically against the watchdog, who answers.
  platform::CancelToken* token = platform::CancelToken::current();
  if (token != nullptr && !token->commit()) return;
  // Set before the write, so that a failed delivery is not followed by a second answer from
  // sendToSrvDrvOrFwd().
  worker_answered_ = true;
  handToClient(id);
}

// Sends request_id_ to the peer and waits for the id of its answer. The mutex is held from before
// the write until the read is done, so the pair stays together. The texts in lines go to the log;
// those in faults end up in the client's fault.
bool MsgDrv::callPeer(std::unique_ptr<ChannelSelector> client, const ExchangeTexts& lines,
                      const ExchangeTexts& faults, std::string* answer_id) {
  ChannelCall call(std::move(client));
  if (!call.open()) {
    platform::errLine(lines.open_failed);
    // Only the pointer is kept and it is read after this call has returned, so the texts must
    // outlive it; both callers pass string literals.
    call_failure_ = faults.open_failed;
    return false;
  }
  platform::NamedMutexLock hold(&request_mutex_);
  if (!hold.lock()) return false;
  if (!call.write(request_id_)) {
    platform::errLine(lines.write_failed);
    call_failure_ = faults.write_failed;
    return false;
  }
  // A peer that closes without an id has not answered either.
  if (!call.read(answer_id) || answer_id->empty()) {
    platform::errLine(lines.read_failed);
    call_failure_ = faults.read_failed;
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
  static const ExchangeTexts kFaults = {"server connect to service driver failed",
                                        "server write to service driver failed",
                                        "server read from service driver failed"};
  std::string answer_id;
  if (!self->callPeer(std::make_unique<SrvDrvChnlSelector>(false), kLines, kFaults, &answer_id)) {
    return;
  }
  // callHub's answer is this exchange's, and so is its signed copy.
  self->own(answer_id);
  answer_id =
      self->clientCopyId(answer_id, "[[Error!!]] void* MsgDrv::localSyncThrFunc(void*)", false);
  self->response_id_ = answer_id;
  self->workerAnswer(answer_id);
}

// Unlike the local path, the forwarder's answer is handed on under the id it came with, without a
// signed copy.
void MsgDrv::fwderSyncThrFunc(MsgDrv* self) {
  static const ExchangeTexts kLines = {"MsgDrv::run: FwderChnl open failed",
                                       "MsgDrv::run: write failed to Fwder",
                                       "MsgDrv::run: read failed from Fwder"};
  static const ExchangeTexts kFaults = {"server connect to relay hub failed",
                                        "server write to relay hub failed",
                                        "server read from relay hub failed"};
  std::string answer_id;
  if (!self->callPeer(std::make_unique<ForwarderChnlSelector>(), kLines, kFaults, &answer_id)) {
    return;
  }
  platform::errLine("** MsgDrv ** READ From Fwder=[" + answer_id + "]");
  self->own(answer_id);
  self->response_id_ = answer_id;
  self->workerAnswer(answer_id);
}

}  // namespace Quorvane
