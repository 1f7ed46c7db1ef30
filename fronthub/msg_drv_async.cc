// The asynchronous road of MsgDrv: queueing with the receipt, the record in
// expiryWatch, the backward-path lookup, answers arriving at their origin,
// and polls.
#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "core/common/constants.h"
#include "envelope/fault_message.h"
#include "envelope/header_reader.h"
#include "envelope/header_writer.h"
#include "fronthub/msg_drv.h"
#include "platform/log.h"
#include "procshared/channels/channel_call.h"
#include "procshared/channels/channel_clients.h"
#include "procshared/spooltext/spool_text.h"

namespace Quorvane {

namespace {

const char* const kErr = kErrorPrefix;
const char kInternalError[] = "Server.InternalError";

// The longest text one channel message carries.
const std::string::size_type kMaxMessage = 4096;

}  // namespace

std::string MsgDrv::asyncFault(const char* code, const char* text) const {
  // The operation name goes into the last argument, so a fault for an operation called echo
  // carries the text "echo not respond".
  return createSOAPFaultMessage(code, text, "server", operationName() + " not respond");
}

bool MsgDrv::pushToQueue(bool operation_found, bool forwarded, bool hop_count_given,
                         unsigned hop_count) {
  std::string receipt_id;
  if (!storeRequestAndReceipt(&receipt_id)) return false;
  const QueueChoice queue = chooseQueue(operation_found, forwarded, hop_count_given, hop_count);
  if (queue == QueueChoice::kRefused) {
    response_message_ =
        asyncFault("Server.NoOperationAndNoForward", "no operation found and no forwarding");
    return false;
  }
  // The record in expiryWatch comes before the push: expiryWatch reads the
  // changed request from the spool, once queued the request may be served
  // and released (its file removed) at any moment, and its answer looks for
  // the backward path there. A request that cannot be recorded is not
  // queued and the client gets a server fault.
  if (!pushToTTLTable()) {
    response_message_ = asyncFault(kInternalError, "server record in expiry table failed");
    return false;
  }
  if (!pushToChosenQueue(queue == QueueChoice::kRequestQueue)) return false;
  // The queue holds the request now; the receipt.
  disown(request_id_);
  response_id_ = receipt_id;
  if (!response_id_.empty()) handToClient(response_id_);
  return true;
}

bool MsgDrv::storeRequestAndReceipt(std::string* receipt_id) {
  // The message id, and the receipt (or the bare id the request had).
  std::string receipt = attachMsgID(message_, request_id_, operationName());
  if (receipt.empty()) {
    // No id could be given: queueing would run a request whose answer can
    // never be polled, and the client would hold a receipt of nothing.
    response_message_ = makeInvalidRequestMessage();
    return false;
  }
  // From here on the changed request travels; it is this exchange's until
  // a queue holds it.
  request_id_ = putSpoolData(message_, spoolPath());
  own(request_id_);
  signIfConfigured(&receipt, "[[Error!!]] void* MsgDrv::pushToQueue()");
  *receipt_id = putSpoolData(receipt, spoolPath());
  own(*receipt_id);
  return true;
}

MsgDrv::QueueChoice MsgDrv::chooseQueue(bool operation_found, bool forwarded, bool hop_count_given,
                                        unsigned hop_count) const {
  if (operation_found) return forwarded ? QueueChoice::kForwardQueue : QueueChoice::kRequestQueue;
  // Neither served here nor passed on: the last receiver of a forwarded
  // request, or a request whose hops are used up.
  const bool refused = forwarded ? isItAsyncFwdFinalReceiver(message_, my_urls_)
                                 : hop_count_given && static_cast<int32_t>(hop_count) <= 0;
  return refused ? QueueChoice::kRefused : QueueChoice::kForwardQueue;
}

bool MsgDrv::pushToChosenQueue(bool to_request_queue) {
  std::unique_ptr<ChannelSelector> client;
  try {
    if (to_request_queue) {
      client = std::make_unique<ReqQueuePushChnlSelector>();
    } else {
      client = std::make_unique<FwdQueuePushChnlSelector>();
    }
  } catch (const std::bad_alloc&) {
    response_message_ = asyncFault(kInternalError, "server memory fault");
    return false;
  }
  static const ExchangeTexts kQueuePushLines = {
      "MsgDrv::pushToReqQueue: queuePushChnl open failed",
      "MsgDrv::pushToReqQueue: write failed to ReqQueuePush",
      "MsgDrv::pushToReqQueue: read failed from ReqQueuePush"};
  static const ExchangeTexts kQueuePushFaults = {"server connect to queue process failed",
                                                 "server write to queue process failed",
                                                 "server read from queue process failed"};
  std::string reply;
  ExchangeResult pushed = exchangeOnce(std::move(client), request_id_, &reply);
  // The queue answers "success" only once the id is in its journal.
  if (pushed == ExchangeResult::kOk && reply != channel::kDoneReply)
    pushed = ExchangeResult::kReadFailed;
  if (!reportExchange(pushed, kQueuePushLines)) {
    response_message_ = asyncFault(kInternalError, kQueuePushFaults.forResult(pushed));
    return false;
  }
  return true;
}

bool MsgDrv::pushToTTLTable() {
  static const ExchangeTexts kLines = {"MsgDrv::pushToTTLTable: ttlTablePushChnl open failed",
                                       "MsgDrv::pushToTTLTable: write failed to TTLTablePush",
                                       "MsgDrv::pushToTTLTable: read failed from TTLTablePush"};
  std::string reply;
  if (!reportExchange(
          exchangeOnce(std::make_unique<TTLTablePushChnlSelector>(), request_id_, &reply),
          kLines)) {
    return false;
  }
  if (reply == channel::kTtlPushDone) return true;
  platform::errLine("MsgDrv::pushToTTLTable: not recorded [" + platform::logSafe(reply) + "]");
  return false;
}

// True means that the exchange was completed, not that a path is known: backward_path then holds
// the reply as it came, even if empty. An id over 4096 bytes returns false with backward_path
// untouched.
bool MsgDrv::refToTTLTable(const std::string& msg_id, std::string& backward_path) {
  // An id that cannot travel in one message cannot be asked for.
  if (msg_id.size() > kMaxMessage) return false;
  static const ExchangeTexts kLines = {"MsgDrv::refToTTLTable: ttlTableRefChnl open failed",
                                       "MsgDrv::refToTTLTable: write failed to TTLTableRef",
                                       "MsgDrv::refToTTLTable: read failed from TTLTableRef"};
  const ExchangeResult asked =
      exchangeOnce(std::make_unique<TTLTableRefChnlSelector>(), msg_id, &backward_path);
  // exchangeOnce writes directly into the caller's string, so a failed read must not leave a
  // partial path there.
  if (asked == ExchangeResult::kReadFailed) backward_path.clear();
  if (!reportExchange(asked, kLines)) return false;
  platform::errLine("** MsgDrv ** READ From TTLTable=[" + platform::logSafe(backward_path) + "]");
  return true;
}

bool MsgDrv::PushToResponseSpool(std::string answer_id) {
  static const ExchangeTexts kLines = {"MsgDrv::PushToResponseSpool: Chnl open failed",
                                       "MsgDrv::PushToResponseSpool: write failed to Service",
                                       "MsgDrv::PushToResponseSpool: read failed from Service"};
  std::string reply;
  if (!reportExchange(exchangeOnce(std::make_unique<ResSpoolPushChnlSelector>(), answer_id, &reply),
                      kLines)) {
    answerText(asyncFault(kInternalError, "server connect to reply store failed"));
    return false;
  }
  platform::errLine("** MsgDrv ** READ From ResSpool=[" + platform::logSafe(reply) + "]");
  if (reply != channel::kSpoolPushDone) {
    // Not recorded: "success" would tell the sender it may forget it.
    answerText(asyncFault(kInternalError, "server record in reply store failed"));
    return false;
  }
  if (!answerText("success")) {
    platform::errLine(std::string(kErr) + "MsgDrv::pushToResponseSpool: write failed");
    return false;
  }
  return true;
}

void MsgDrv::popFromResponseSpool(std::string poll_id) {
  static const ExchangeTexts kLines = {
      "MsgDrv::popFromResponseSpool() fifo open failed",
      "MsgDrv::popFromResponseSpool: write failed to ResSpoolPop",
      "[[Error!!]] MsgDrv::popFromResponseSpool:             read failed from ResSpoolPop"};
  static const ExchangeTexts kFaults = {"server connect to reply store failed",
                                        "server write to reply store failed",
                                        "server read from reply store failed"};
  // The channel stays open until the client has the answer: only then is
  // replyStore told to remove it, so a crash or a broken channel on the
  // way leaves it for the next poll.
  ChannelCall call(std::make_unique<ResSpoolPopChnlSelector>());
  std::string answer_id;
  ExchangeResult popped = ExchangeResult::kOk;
  if (!call.open()) {
    popped = ExchangeResult::kOpenFailed;
  } else if (!call.write(poll_id)) {
    popped = ExchangeResult::kWriteFailed;
  } else if (!call.read(&answer_id) || answer_id.empty()) {
    popped = ExchangeResult::kReadFailed;
  }
  if (!reportExchange(popped, kLines)) {
    // The poll was valid; the server failed it.
    answerText(asyncFault(kInternalError, kFaults.forResult(popped)));
    return;
  }
  // The client gets a copy, which entryGate removes once read, so the
  // stored answer is never removed by a client.
  response_id_ = clientCopyId(answer_id, "[[Error!!]] MsgDrv::popFromResponseSpool: ", true);
  if (response_id_ == answer_id) {
    // No copy: handing out the stored answer itself would let entryGate
    // remove it while replyStore may still keep it for the next poll.
    answerText(asyncFault(kInternalError, "server answer copy not stored"));
    return;
  }
  if (!handToClient(response_id_)) return;
  std::string confirmation;
  if (descriptor_.read(confirmation) > 0 && confirmation == channel::kDelivered) {
    // Out of the table now: the stored answer (or the NoEntry fault made
    // for this poll) has no reader left.
    if (call.write(channel::kDelivered)) own(answer_id);
  } else {
    platform::errLine("MsgDrv::popFromResponseSpool: answer [" + platform::logSafe(answer_id) +
                      "] not confirmed delivered, kept");
  }
  call.close();
}

}  // namespace Quorvane
