#include "callhub/srv_drv.h"

#include <climits>
#include <memory>
#include <thread>

#include "callhub/answer_treatment.h"
#include "callhub/retry_schedule.h"
#include "core/common/constants.h"
#include "envelope/fault_message.h"
#include "envelope/header_reader.h"
#include "envelope/http_text.h"
#include "envelope/operation.h"
#include "linkkit/linkkit.h"
#include "platform/cancel.h"
#include "platform/log.h"
#include "platform/named_mutex_lock.h"
#include "platform/net.h"
#include "platform/process/child_process.h"
#include "platform/unique_fd.h"
#include "procshared/catalog/ssml_info_func.h"
#include "procshared/channels/channel_call.h"
#include "procshared/channels/channel_clients.h"
#include "procshared/envsign/envelope_signing.h"
#include "procshared/ownurls/own_urls.h"
#include "procshared/spooltext/spool_text.h"
#include "procshared/watchdog/timeout_watcher.h"

namespace Quorvane {

namespace {

const char kClassName[] = "SrvDrv";
const char kInternalError[] = "Server.InternalError";

platform::ObjectNameCounter spool_mutex_names("Spool");

// How long the asynchronous instance tries to store and push an answer.
const RetrySchedule::Limits kHandOnRetries;

// The text starts with "::", so that "::run: read failed" is logged as "SrvDrv::run: read failed"
// after the prefix.
void errorLine(const std::string& text) {
  platform::errLine(std::string(kErrorPrefix) + kClassName + text);
}

// Whether the watchdog has given the calling worker's call up: its
// blocking calls then fail, and the Timeout fault answers in its place.
bool callGivenUp() {
  platform::CancelToken* token = platform::CancelToken::current();
  return token != nullptr && token->fired();
}

}  // namespace

SrvDrv::SrvDrv(const ChannelDescriptor& descriptor)
    : conf_(new SrvConf()),
      mutex_(spool_mutex_names.next()),
      async_(false),
      give_up_(false),
      final_receiver_(false),
      has_answer_(false),
      descriptor_(descriptor),
      ttl_(0) {
  if (!getBackwardURLs(own_urls_)) {
    platform::errLine("local URL not Exist");
    own_urls_.clear();
  }
}

SrvDrv::~SrvDrv() {}

void SrvDrv::run() {
  if (descriptor_.read(request_id_) < 0) {
    errorLine("::run: read failed");
    return;
  }
  const std::string spool = conf_->getSoapMessageSpoolPath();
  request_ = getSpoolData(request_id_, spool);
  // Parsed once for the three reads below.
  auto parsed = std::make_unique<ParsedEnvelope>(request_);

  std::vector<std::string> operations;
  std::vector<std::string> names;
  std::vector<std::string> values;
  std::string ns_uri;
  extractOperationAndParam(*parsed, operations, names, values, &ns_uri);
  info_.setOperationName(operations.empty() ? std::string() : operations[0]);
  info_.setNsUri(ns_uri);
  bool found = false;
  if (!give_up_ && !lookUpService(&found)) return;

  bool has_ttl = false;
  unsigned int header_ttl = 0;
  std::string ttl_type;
  getTTLInfo(*parsed, has_ttl, header_ttl, ttl_type);
  if (has_ttl) {
    ttl_ = header_ttl;
  } else {
    ttl_ = async_ ? info_.getAsyncTTL() : info_.getSyncTTL();
  }

  final_receiver_ = isItAsyncFwdFinalReceiver(*parsed, own_urls_);
  parsed.reset();  // not kept through the call

  bool timed_out = false;
  if (give_up_) {
    // The request queue gave the request up: its poll gets this fault.
    platform::errLine("SrvDrv::run: request [" + platform::logSafe(request_id_) +
                      "] given up by the request queue");
    storeServiceFault(kInternalError, "server gave the request up");
  } else if (found) {
    timed_out = execLocalSyncOperation();
  }

  if (timed_out) {
    timeout_fault_ = makeTimeoutMessage();
    // The asynchronous answer is found by its message id when polled, and
    // a forwarded one travels back by its backward path: a Timeout fault
    // without them would never reach its client.
    if (async_) addRequestRouting(&timeout_fault_, request_, own_urls_);
    keepAnswer(timeout_fault_);
  }
  if (async_ && !has_answer_) storeAsyncStandIn(found);
  request_.clear();

  if (!async_) {
    if (descriptor_.write(response_id_) < 0) {
      errorLine("::run: write failed");
      // frontHub gave the call up: nobody will read this answer.
      removeSpoolData(response_id_, conf_->getSoapMessageSpoolPath());
    }
  } else if (has_answer_) {
    if (final_receiver_) {
      asyncFwdResponse();
    } else {
      asyncResponse();
    }
  }
}

bool SrvDrv::lookUpService(bool* found) {
  RetrySchedule retries(kHandOnRetries);
  for (;;) {
    const SSMLInfoFunc::Lookup lookup = SSMLInfoFunc::lookUpSSMLInfo(info_);
    if (lookup != SSMLInfoFunc::Lookup::kUnreachable) {
      *found = lookup == SSMLInfoFunc::Lookup::kFound;
      return true;
    }
    // The catalog is away (a restart): no answer says "no such operation"
    // for a service that exists. The synchronous client gets a server
    // fault; the asynchronous request waits for the catalog.
    if (!async_) {
      storeServiceFault(kInternalError, "server catalog not reachable");
      if (descriptor_.write(response_id_) < 0) errorLine("::run: write failed");
      return false;
    }
    const long long pause = retries.nextPause().count();
    if (!retries.pauseBeforeRetry()) {
      // No answer: the request queue hands the request on again.
      errorLine("::run: catalog not reachable, request left to the queue");
      return false;
    }
    platform::errLine("SrvDrv::run: catalog not reachable; asked again after " +
                      std::to_string(pause) + " ms");
  }
}

bool SrvDrv::execLocalSyncOperation() {
  void (*worker_body)(SrvDrv*) = nullptr;
  const std::string& method = info_.getConnectionMethod();
  if (method == kConnSocket) {
    worker_body = &SrvDrv::localSyncThrSocket;
  } else if (method == kConnStdIO) {
    worker_body = &SrvDrv::localSyncThrStdio;
  } else {
    platform::errLine("SrvDrv::execLocalSyncOperation(): service connection type error.");
    // Nothing here can serve it: the client is told so rather than left
    // without an answer.
    std::string fault = makeOperationNotFoundMessage();
    if (async_) addRequestRouting(&fault, request_, own_urls_);
    keepAnswer(fault);
    return false;
  }

  // A ttl beyond int range would wrap to a negative (immediate) limit.
  int seconds = ttl_ > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(ttl_);
  const WatchedRun run = runWatched(seconds, [this, worker_body] { worker_body(this); });
  if (run == WatchedRun::kNotStarted) {
    platform::errLine("SrvDrv::execLocalSyncOperation() thread create error");
    return false;
  }
  return run == WatchedRun::kTimedOut;
}

// Works on request_ itself, so it has to run before the service header is attached. A signing
// failure is logged and the call goes on.
void SrvDrv::signRequest(const char* place) {
  if (!conf_->isAddSignatureTrue()) return;
  if (!addSignatureToString(request_, conf_->getSecKeyPath() + kPrivateKeyFile)) {
    platform::errLine(std::string("[[Error!!]] void* SrvDrv::") + place + "(void*)");
    platform::errLine("            addSignature failed.");
  }
}

void SrvDrv::keepAnswer(const std::string& text) {
  answer_ = text;
  has_answer_ = true;
  // A Timeout fault that takes the place of an answer stored a moment
  // before leaves no file of it behind.
  if (!response_id_.empty()) removeSpoolData(response_id_, conf_->getSoapMessageSpoolPath());
  response_id_ = putSpoolData(text, conf_->getSoapMessageSpoolPath());
}

void SrvDrv::storeAnswer(const std::string& raw_answer) {
  keepAnswer(treatServiceAnswer(raw_answer, request_, own_urls_));
}

// An operation named "add" gives the detail "add not respond".
void SrvDrv::storeServiceFault(const char* code, const char* text) {
  std::string fault =
      createSOAPFaultMessage(code, text, "server", info_.getOperationName() + " not respond");
  // Like the Timeout fault: without the request's message id (and, for a
  // forwarded request, its way back) an asynchronous client never sees it.
  if (async_) addRequestRouting(&fault, request_, own_urls_);
  keepAnswer(fault);
}

void SrvDrv::storeAsyncStandIn(bool found) {
  // Without a message id no poll could find the fault, so has_answer_ stays false and run() ends
  // without pushing or writing "success".
  if (getMsgIDContent(request_).empty()) return;
  std::string fault = found ? makeResponseIsEmptyMessage() : makeOperationNotFoundMessage();
  addRequestRouting(&fault, request_, own_urls_);
  keepAnswer(fault);
}

// Worker for Socket services. It connects before taking the mutex, so a slow connection does not
// hold the mutex. A failed connection stores a fault, while a failed send or receive stores
// nothing and leaves the outcome to run().
void SrvDrv::localSyncThrSocket(SrvDrv* self) {
  platform::UniqueFd socket(openSocket(self->info_.getHostname(), self->info_.getPort()));
  if (!socket.valid()) {
    // A connection broken off by the watchdog must not store a fault of its own, since run()
    // stores the Timeout fault.
    if (callGivenUp()) return;
    platform::errLine("SrvDrv::localSyncThrSocket: socket open failed");
    self->storeServiceFault("Service.ConnectionNotEstablished", "connection not established");
    return;
  }
  // Declared after the socket, so it is destroyed first on every return; until then it covers
  // signing, the exchange and the storing of the answer.
  platform::NamedMutexLock hold(&self->mutex_);
  if (!hold.lock()) return;  // only when the watchdog fired meanwhile
  self->signRequest("localSyncThrSocket");
  if (sendSocket(socket.get(), attachHeaderForService(self->request_)) < 0) {
    if (!callGivenUp()) {
      platform::errLine("SrvDrv::localSyncThrSocket write failed to InetSoeketService");
    }
    return;
  }
  std::string answer;
  if (recvSocket(socket.get(), answer) < 0) {
    if (!callGivenUp()) {
      platform::errLine("SrvDrv::localSyncThrSocket read failed from InetSoeketService");
    }
    return;
  }
  self->storeAnswer(answer);
}

void SrvDrv::localSyncThrStdio(SrvDrv* self) {
  platform::ChildProcess child;
  const std::string& command_line = self->info_.getExecProg();
  int error_fd = -1;
  switch (child.start(command_line, self->service_errors_ != nullptr ? &error_fd : nullptr)) {
    case platform::ChildProcess::kStarted:
      // Tagged with the connection's name, the service as the SSML names it.
      if (self->service_errors_ != nullptr) {
        self->service_errors_->relay(
            error_fd, self->info_.getOperationType() + "[" + std::to_string(child.pid()) + "]");
      }
      break;
    case platform::ChildProcess::kPipeFailed:
      self->storeServiceFault("Service.ConnectionPIPENotCreated", "connection pipe not created");
      return;
    case platform::ChildProcess::kNotFound:
      platform::errLine("SrvDrv::localSyncThrStdio: exec prog:" + command_line + " not found.");
      self->storeServiceFault("Service.ServiceProcessNotExecuted", "service process not executed");
      return;
    case platform::ChildProcess::kCannotExec:
      platform::errLine("SrvDrv::localSyncThrStdio: exec prog:" + command_line + " can't exec.");
      self->storeServiceFault("Service.ServiceProcessNotExecuted", "service process not executed");
      return;
  }
  platform::NamedMutexLock hold(&self->mutex_);
  if (!hold.lock()) return;  // the watchdog fired; the child runs on
  self->signRequest("localSyncThrStdio");
  if (!child.writeInput(attachHeaderForService(self->request_))) {
    if (!callGivenUp()) platform::errLine("SrvDrv::localSyncThrStdio write failed to Service");
    child.closeOutput();
    child.closeInput();
    return;
  }
  std::string answer;
  char buffer[2048];
  ssize_t n;
  while ((n = child.readOutput(buffer, sizeof buffer)) > 0) answer.append(buffer, n);
  child.closeOutput();
  child.closeInput();
  // A call given up has its Timeout fault answered instead.
  if (n < 0 && callGivenUp()) return;
  self->storeAnswer(answer);
}

bool SrvDrv::pushResponse(std::unique_ptr<ChannelSelector> client, const char* method,
                          const char* open_failed, const char* recorded, std::string* failure) {
  const std::string write_failed = std::string("SrvDrv::") + method + ": write failed to Service";
  const std::string read_failed = std::string("SrvDrv::") + method + ": read failed from Service";
  const ExchangeTexts texts = {open_failed, write_failed.c_str(), read_failed.c_str()};
  std::string reply;
  const ExchangeResult pushed = exchangeOnce(std::move(client), response_id_, &reply);
  if (pushed != ExchangeResult::kOk) {
    *failure = texts.forResult(pushed);
    return false;
  }
  platform::outLine("** SrvDrv ** READ From Service=[" + platform::logSafe(reply) + "]");
  // Any other reply (a failure reply, none at all) means the peer did not
  // record the answer durably: it is pushed again.
  if (reply == recorded) return true;
  *failure = std::string("SrvDrv::") + method + ": answer not recorded by the peer";
  return false;
}

bool SrvDrv::handOnAnswer(std::unique_ptr<ChannelSelector> (*make_client)(), const char* method,
                          const char* open_failed, const char* recorded) {
  // The answer is all the client will get: when the id source or the peer
  // is away for a moment (a restart), wait for it rather than lose the
  // answer. This runs on the connection's thread after the service call, so
  // no worker mutex is held and no other call waits.
  RetrySchedule retries(kHandOnRetries);
  for (;;) {
    std::string failure = open_failed;  // no spool id: nothing to push
    if (response_id_.empty())
      response_id_ = putSpoolData(answer_, conf_->getSoapMessageSpoolPath());
    if (!response_id_.empty() &&
        pushResponse(make_client(), method, open_failed, recorded, &failure)) {
      return true;
    }
    const long long pause = retries.nextPause().count();
    if (!retries.pauseBeforeRetry()) {
      platform::errLine(failure);
      return false;
    }
    platform::errLine(std::string("SrvDrv::") + method + ": answer not handed on; retried after " +
                      std::to_string(pause) + " ms");
  }
}

bool SrvDrv::asyncResponse() {
  if (!handOnAnswer(
          []() -> std::unique_ptr<ChannelSelector> {
            return std::make_unique<ResSpoolPushChnlSelector>();
          },
          "asyncResponse", "SrvDrv::asyncResponse: Chnl open failed", channel::kSpoolPushDone)) {
    return false;
  }
  if (descriptor_.write("success") < 0) {
    errorLine("::asyncResponse: write failed");
    return false;
  }
  return true;
}

bool SrvDrv::asyncFwdResponse() {
  if (!handOnAnswer(
          []() -> std::unique_ptr<ChannelSelector> {
            return std::make_unique<FwdQueuePushChnlSelector>();
          },
          "asyncFwdResponse", "SrvDrv::asyncFwdResponse:: Chnl open failed", channel::kDoneReply)) {
    return false;
  }
  platform::outLine("SrvDrv::asyncFwdResponse: answer handed to the forward queue");
  if (descriptor_.write("success") < 0) {
    errorLine("::asyncFwdResponse: write failed");
    return false;
  }
  return true;
}

}  // namespace Quorvane
