#ifndef QUORVANE_CALLHUB_SRV_DRV_H_
#define QUORVANE_CALLHUB_SRV_DRV_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/channel/channel_descriptor.h"
#include "core/channel/channel_selector.h"
#include "core/config/srv_conf.h"
#include "platform/named_object.h"
#include "platform/process/service_error_log.h"
#include "procshared/catalog/ssml_info.h"

namespace Quorvane {

// The handler of one service request on an opened callHub channel: reads
// the request's spool id, looks its operation up in the catalog, calls the
// service (a StdIO program or a Socket service) on a worker thread under a
// watchdog of the request's time-to-live, stores the answer (or a fault)
// in the spool and answers: the synchronous instance writes the stored
// answer's spool id back, the asynchronous instance pushes it on (to
// replyStore, or to the forward queue when this server is the final
// receiver of a forwarded request) and writes "success". The asynchronous
// instance keeps trying to store and push the answer for ten minutes
// (pauses from 0.5 s doubling to 30 s), so "success" tells the request
// queue that the answer is stored.
//
// Created per channel, used by the connection's thread (the worker thread
// touches its fields only while that thread waits for it), then deleted.
class SrvDrv {
 public:
  // Parses server.conf anew; throws when it cannot be loaded (its reason
  // is logged by the configuration).
  explicit SrvDrv(const ChannelDescriptor& descriptor);
  ~SrvDrv();
  SrvDrv(const SrvDrv&) = delete;
  SrvDrv& operator=(const SrvDrv&) = delete;

  void setAsync(bool async) { async_ = async; }
  // Where a StdIO service's standard error goes (null: /dev/null).
  void setServiceErrorLog(platform::ServiceErrorLog* log) { service_errors_ = log; }
  // The request queue gives the request up (asynchronous instance): its
  // Server.InternalError fault is stored and handed on instead of calling
  // the service, so the client's poll ends.
  void setGiveUp(bool give_up) { give_up_ = give_up; }

  // Serves the request on the channel.
  void run();

  // Calls the service; true when the watchdog ended the call. Leaves the
  // stored answer's spool id in responseId (empty when nothing stored).
  bool execLocalSyncOperation();

  // Push responseId on (storing the answer first when it has no spool id
  // yet), retrying for ten minutes, and answer "success"; true on success.
  bool asyncResponse();
  bool asyncFwdResponse();

  const std::string& responseId() const { return response_id_; }

 private:
  // Looks the operation up in the catalog; while the catalog cannot be
  // reached the asynchronous instance asks again (the hand-on schedule)
  // and the synchronous one answers a server fault. False when the
  // request is not served any further.
  bool lookUpService(bool* found);
  static void localSyncThrSocket(SrvDrv* self);
  static void localSyncThrStdio(SrvDrv* self);

  // Signs request_ when server.conf asks for it; place names the worker
  // in the failure lines.
  void signRequest(const char* place);
  // Keeps text as the call's answer and stores it; sets responseId_ (empty
  // when storing failed: the asynchronous instance tries again later).
  void keepAnswer(const std::string& text);
  // Treats the raw answer and keeps it.
  void storeAnswer(const std::string& raw_answer);
  // Stores a fault of the service calling (faultactor "server", detail
  // the operation followed by " not respond"); sets responseId_.
  void storeServiceFault(const char* code, const char* text);
  // Asynchronous instance: with nothing stored for a request that has a
  // message id, stores a fault with that id so a poll finds it.
  void storeAsyncStandIn(bool found);
  // One push of responseId_, done when the peer replies recorded; on
  // failure *failure is its log line.
  bool pushResponse(std::unique_ptr<ChannelSelector> client, const char* method,
                    const char* open_failed, const char* recorded, std::string* failure);
  // Stores (when not yet stored) and pushes the answer until the peer has
  // recorded it or the retries are used up; logs the last failure then.
  bool handOnAnswer(std::unique_ptr<ChannelSelector> (*make_client)(), const char* method,
                    const char* open_failed, const char* recorded);

  std::unique_ptr<SrvConf> conf_;
  platform::NamedMutex mutex_;  // "Spool" + counter, held by the worker
  SSMLInfo info_;
  bool async_;
  platform::ServiceErrorLog* service_errors_ = nullptr;
  bool give_up_;
  bool final_receiver_;
  bool has_answer_;     // the call produced an answer or a fault
  std::string answer_;  // its text, kept until it is stored
  ChannelDescriptor descriptor_;
  std::string request_;
  std::string timeout_fault_;
  std::string request_id_;
  std::string response_id_;
  uint32_t ttl_;
  std::vector<std::string> own_urls_;
};

}  // namespace Quorvane

#endif  // QUORVANE_CALLHUB_SRV_DRV_H_
