#ifndef QUORVANE_CALLHUB_CALL_HUB_H_
#define QUORVANE_CALLHUB_CALL_HUB_H_

#include "core/channel/channel_manager.h"
#include "platform/process/service_error_log.h"

namespace Quorvane {

// The service driver's listener: port 7102 for the synchronous instance
// (called by frontHub), 7103 for the asynchronous one (called by the
// request queue). Each opened channel carries one request, served by an
// SrvDrv of its own on the connection's thread. What the service programs
// write to standard error goes to `service_errors` (null: /dev/null),
// which must outlive every call.
//
// Thread-safety: doProc runs on many connection threads at once; the
// object itself holds only the instance flag.
class CallHub : public ChannelManager {
 public:
  static const char* const kClassName;
  CallHub(bool async, platform::ServiceErrorLog* service_errors = nullptr);
  ~CallHub() override;

  void doProc(int socket) override;

 private:
  bool async_;
  platform::ServiceErrorLog* service_errors_;
};

}  // namespace Quorvane

#endif  // QUORVANE_CALLHUB_CALL_HUB_H_
