#ifndef QUORVANE_FRONTHUB_MSG_DRV_H_
#define QUORVANE_FRONTHUB_MSG_DRV_H_

#include <memory>
#include <string>
#include <vector>

#include "core/channel/channel_descriptor.h"
#include "core/channel/channel_selector.h"
#include "core/config/srv_conf.h"
#include "platform/named_object.h"
#include "procshared/channels/channel_call.h"

namespace Quorvane {

class ParsedEnvelope;
class SSMLInfo;

// Handles the one request of one frontHub channel: reads its spool id,
// classifies the envelope (poll, answer arriving at its origin, unreadable
// request, unknown operation, asynchronous or synchronous request), routes
// it and writes exactly one answer's spool id back, or none on the failures
// that leave the client to see the channel close.
//
// A synchronous call runs on a worker thread under a TimeoutWatcher; the
// worker answers the client itself after taking its cancel token's commit
// step, and when the watchdog fired first the owner answers the Timeout
// fault instead. So the client never gets two answers.
//
// Thread-safety: one object per request, used by the connection's thread
// and, during a synchronous call, its one worker; srvConf is shared
// read-only.
class MsgDrv {
 public:
  explicit MsgDrv(const ChannelDescriptor& d);
  ~MsgDrv();
  MsgDrv(const MsgDrv&) = delete;
  MsgDrv& operator=(const MsgDrv&) = delete;

  bool run();

  // Whether url names this server (an explicit ":80" is ignored).
  bool IsThisMyselfUrl(std::string url);

  // Runs the synchronous call on a worker thread under the watchdog;
  // returns whether the watchdog fired. When the call could not be made
  // (no thread, the peer not reached or gone without an answer: at the
  // descriptor limit, or while callHub restarts), the client gets the
  // InternalError fault at once instead of a closed channel.
  bool sendToSrvDrvOrFwd(bool forwarded);
  static void localSyncThrFunc(MsgDrv* self);
  static void fwderSyncThrFunc(MsgDrv* self);

  // The asynchronous road.
  bool pushToQueue(bool operation_found, bool forwarded, bool hop_count_given, unsigned hop_count);
  bool pushToTTLTable();
  bool refToTTLTable(const std::string& msg_id, std::string& backward_path);
  bool PushToResponseSpool(std::string answer_id);
  void popFromResponseSpool(std::string poll_id);

  // Name of this request's "MSGDRVMTX" mutex.
  const std::string& mutexName() const { return request_mutex_.name(); }

  const SrvConf* srvConf;

 private:
  // What the header block says about where the request goes.
  struct Routing {
    bool async = false;
    bool forwarded = false;
    std::vector<std::string> forward_path;
    bool hop_count_given = false;
    unsigned hop_count = 0;
    // This server was the last entry of the forward path.
    bool last_hop = false;
    bool ttl_given = false;
  };

  // Stores text and writes its spool id to the client; false after the
  // text could not be stored or the id not written.
  bool answerText(const std::string& text);
  // answerText of a fault that is never signed; returns false like run().
  bool answerUnsigned(const std::string& fault);
  // Signs text in place when signing is configured. On a failed signing
  // writes the two lines (place, then the fixed second line) and keeps the
  // text. Returns whether the text now carries a signature.
  bool signIfConfigured(std::string* text, const char* place);
  // The id of a copy of the stored answer answer_id, signed when signing is
  // configured (a failed signing logged as for signIfConfigured). Without
  // signing the copy is made only when always is set. answer_id itself
  // when no copy is made or it cannot be stored.
  std::string clientCopyId(const std::string& answer_id, const char* place, bool always);
  // The routing of run(); run() then removes the exchange's spool files.
  // One method per step, in the order route() takes them.
  bool route();
  // Reads the request's spool id and its envelope into message_; false
  // after the failure's line was written.
  bool readRequest();
  // Answers a poll (a message id and an empty Body); false when it is none.
  bool answerPoll(const ParsedEnvelope& parsed);
  // Files an answer that has come back to where its request started; false
  // when it is none.
  bool fileArrivingAnswer(const ParsedEnvelope& parsed);
  // The operation and its parameters into operation_, param_names_ and
  // param_values_; false when the Body names none.
  bool extractOperation(const ParsedEnvelope& parsed, std::string* ns_uri);
  Routing readRouting(const ParsedEnvelope& parsed);
  // When the forward path starts with this server, removes that entry from
  // the stored request, *parsed and routing (the last one ends the
  // forwarding); false after the failure's line was written.
  bool dropOwnForwardPathEntry(Routing* routing, std::unique_ptr<ParsedEnvelope>* parsed);
  // Sets timeout_ to the envelope's time-to-live (0 when it gives none)
  // and routing->ttl_given.
  void readTTL(const ParsedEnvelope& parsed, Routing* routing);
  // Fills info with the operation's service data and sets operation_found_;
  // false after the line when the catalog cannot be reached.
  bool lookUpService(const std::string& ns_uri, SSMLInfo* info);
  // The fault for a request this server can neither serve nor pass on,
  // empty when it goes on.
  std::string refusal(const Routing& routing, const SSMLInfo& info);
  // Queues the request, else answers the fault pushToQueue left.
  void routeAsync(const Routing& routing);

  // Where pushToQueue sends a request.
  enum class QueueChoice { kRequestQueue, kForwardQueue, kRefused };
  // pushToQueue's steps, in its order. Gives the request its message id,
  // stores it (the exchange's until a queue holds it) and stores its
  // receipt, signed when signing is configured, into *receipt_id; false
  // with the InvalidRequest answer when no id could be given.
  bool storeRequestAndReceipt(std::string* receipt_id);
  // The queue of a request with or without its operation here, forwarded
  // or not; kRefused for one this server can neither serve nor pass on.
  QueueChoice chooseQueue(bool operation_found, bool forwarded, bool hop_count_given,
                          unsigned hop_count) const;
  // Pushes the stored request's id to the queue and waits for its
  // "success"; false after the line, with the fault in response_message_.
  bool pushToChosenQueue(bool to_request_queue);
  // Makes the call, else answers the Timeout fault the watchdog's firing
  // calls for.
  void routeSync(const Routing& routing, const SSMLInfo& info);

  // Files of this exchange that nothing reads once it is over: the
  // request, intermediate answers, answers that were not sent. Removed by
  // run() at the end, except the answer the client was given, which
  // entryGate removes once it has read it.
  void own(const std::string& id);
  void disown(const std::string& id);
  void removeOwnedFiles();
  // Writes the answer's id to the client; true (and the id remembered as
  // the client's) when it was written.
  bool handToClient(const std::string& id);
  bool signingConfigured() const;
  std::string spoolPath() const;
  std::string operationName() const;
  // The synchronous exchange with callHub or relayHub: the request's id
  // out, the answer's id in, the write and read under this request's
  // mutex. False after the failure's line was written, with the failure's
  // fault string (of faults) in call_failure_.
  bool callPeer(std::unique_ptr<ChannelSelector> client, const ExchangeTexts& lines,
                const ExchangeTexts& faults, std::string* answer_id);
  // Writes the answer's id to the client unless the watchdog fired first.
  void workerAnswer(const std::string& id);
  // Fault of the asynchronous road with the given fault string.
  std::string asyncFault(const char* code, const char* text) const;

  platform::NamedMutex request_mutex_;
  bool forwarder_available_;
  bool operation_found_;
  ChannelDescriptor descriptor_;
  int timeout_;
  std::string message_;
  std::string response_message_;
  std::string request_id_;
  std::string response_id_;
  std::vector<std::string> operation_;
  std::vector<std::string> param_names_;
  std::vector<std::string> param_values_;
  std::vector<std::string> my_urls_;
  std::vector<std::string> owned_ids_;
  std::string handed_id_;
  // Set by the worker: whether it wrote the answer, and else why the call
  // failed (the fault string); read by the owner once the worker has ended.
  bool worker_answered_;
  const char* call_failure_;
};

// A number of seconds from outside (an envelope's ttl, an SSML TTL) as the
// int the watchdog takes: values above INT_MAX are clamped, never wrapped.
int clampSeconds(unsigned seconds);

}  // namespace Quorvane

#endif  // QUORVANE_FRONTHUB_MSG_DRV_H_
