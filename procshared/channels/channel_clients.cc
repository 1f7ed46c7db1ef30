#include "procshared/channels/channel_clients.h"

#include <string>

#include "core/channel/map_util.h"
#include "core/common/constants.h"
#include "core/common/ports.h"

namespace Quorvane {

namespace {

const int kFrontHubPort = ports::kFrontHub;
const int kCallHubSyncPort = ports::kCallHubSync;
const int kCallHubAsyncPort = ports::kCallHubAsync;
const int kRelayHubPort = ports::kRelayHub;
const int kForwardQueuePort = ports::kForwardQueue;
const int kRequestQueuePort = ports::kRequestQueue;
const int kReplyStorePort = ports::kReplyStore;
const int kExpiryWatchPort = ports::kExpiryWatch;

}  // namespace

// A timeout of 0 adds no WAIT item. Other values are written in decimal, negative ones included,
// so -1 without an operation gives "CMD=OPEN:WAIT=-1".
std::string makeChannelOpenRequest(int timeout, const char* operation) {
  MapUtil map(channel::kItemSep, channel::kKeyValueSep);
  map.insert(channel::kCmd, channel::kOpen);
  if (timeout != 0) map.insert(channel::kWait, std::to_string(timeout));
  // The order of the inserts is not the order in the text: timeout 5 with "REF" gives
  // "CMD=OPEN:OPERATION=REF:WAIT=5", although WAIT goes in first.
  if (operation != nullptr) map.insert(channel::kOperation, operation);
  return map.toString();
}

std::string makeChannelCloseRequest() {
  MapUtil map(channel::kItemSep, channel::kKeyValueSep);
  map.insert(channel::kCmd, channel::kClose);
  return map.toString();
}

// Every class differs only in its name, port and operation.
#define QUORVANE_DEFINE_CHANNEL_CLIENT(Class, port, operation) \
  const char* const Class::kClassName = #Class;                \
  Class::Class() { setSocketAddr(port); }                      \
  Class::~Class() {}                                           \
  std::string Class::makeOpenRequest(int timeout) {            \
    return makeChannelOpenRequest(timeout, operation);         \
  }                                                            \
  std::string Class::makeCloseRequest() { return makeChannelCloseRequest(); }

// A null operation leaves the OPERATION item out, so with timeout 0 this client sends just
// "CMD=OPEN".
QUORVANE_DEFINE_CHANNEL_CLIENT(ForwarderChnlSelector, kRelayHubPort, nullptr)
QUORVANE_DEFINE_CHANNEL_CLIENT(FwdQueuePushChnlSelector, kForwardQueuePort, channel::kPush)
QUORVANE_DEFINE_CHANNEL_CLIENT(ReqQueuePushChnlSelector, kRequestQueuePort, nullptr)
QUORVANE_DEFINE_CHANNEL_CLIENT(ResSpoolPopChnlSelector, kReplyStorePort, channel::kPop)
QUORVANE_DEFINE_CHANNEL_CLIENT(ResSpoolPushChnlSelector, kReplyStorePort, channel::kPush)
QUORVANE_DEFINE_CHANNEL_CLIENT(TTLTablePushChnlSelector, kExpiryWatchPort, channel::kPush)
QUORVANE_DEFINE_CHANNEL_CLIENT(TTLTableRefChnlSelector, kExpiryWatchPort, channel::kRef)
QUORVANE_DEFINE_CHANNEL_CLIENT(MsgDrvChnlSelector, kFrontHubPort, nullptr)

#undef QUORVANE_DEFINE_CHANNEL_CLIENT

const char* const SrvDrvChnlSelector::kClassName = "SrvDrvChnlSelector";

SrvDrvChnlSelector::SrvDrvChnlSelector(bool async, const char* operation)
    : async_(async), operation_(operation) {
  setSocketAddr(async ? kCallHubAsyncPort : kCallHubSyncPort);
}

SrvDrvChnlSelector::~SrvDrvChnlSelector() {}

std::string SrvDrvChnlSelector::makeOpenRequest(int timeout) {
  return makeChannelOpenRequest(timeout, operation_);
}

std::string SrvDrvChnlSelector::makeCloseRequest() { return makeChannelCloseRequest(); }

}  // namespace Quorvane
