#ifndef QUORVANE_PROCSHARED_CHANNELS_CHANNEL_CLIENTS_H_
#define QUORVANE_PROCSHARED_CHANNELS_CHANNEL_CLIENTS_H_

#include <string>

#include "core/channel/channel_selector.h"

namespace Quorvane {

// The channel clients of the server: one class per peer port and, where the
// peer serves several operations, per operation. Each fixes its port in the
// constructor and builds its own open and close requests; open() and
// close() are ChannelSelector's. A client object serves one exchange and
// holds no connection itself (the ChannelDescriptor does). Use them through
// ChannelCall (channel_call.h), which runs the exchange and its clean-up.
//
// Thread-safety: one object per exchange, used by one thread.

// relayHub (7106): request spool id in, answer spool id out.
class ForwarderChnlSelector : public ChannelSelector {
 public:
  static const char* const kClassName;
  ForwarderChnlSelector();
  ~ForwarderChnlSelector() override;
  std::string makeOpenRequest(int timeout) override;
  std::string makeCloseRequest() override;
};

// Forward queue of backlogKeeper (7110), OPERATION "PUSH".
class FwdQueuePushChnlSelector : public ChannelSelector {
 public:
  static const char* const kClassName;
  FwdQueuePushChnlSelector();
  ~FwdQueuePushChnlSelector() override;
  std::string makeOpenRequest(int timeout) override;
  std::string makeCloseRequest() override;
};

// Request queue of backlogKeeper (7111), no OPERATION.
class ReqQueuePushChnlSelector : public ChannelSelector {
 public:
  static const char* const kClassName;
  ReqQueuePushChnlSelector();
  ~ReqQueuePushChnlSelector() override;
  std::string makeOpenRequest(int timeout) override;
  std::string makeCloseRequest() override;
};

// replyStore (7112), OPERATION "POP": poll's spool id in, answer id out.
class ResSpoolPopChnlSelector : public ChannelSelector {
 public:
  static const char* const kClassName;
  ResSpoolPopChnlSelector();
  ~ResSpoolPopChnlSelector() override;
  std::string makeOpenRequest(int timeout) override;
  std::string makeCloseRequest() override;
};

// replyStore (7112), OPERATION "PUSH": answer's spool id in.
class ResSpoolPushChnlSelector : public ChannelSelector {
 public:
  static const char* const kClassName;
  ResSpoolPushChnlSelector();
  ~ResSpoolPushChnlSelector() override;
  std::string makeOpenRequest(int timeout) override;
  std::string makeCloseRequest() override;
};

// callHub: 7103 (asynchronous instance) when async, else 7102; no
// OPERATION, or the given one (channel::kGiveUp).
class SrvDrvChnlSelector : public ChannelSelector {
 public:
  static const char* const kClassName;
  explicit SrvDrvChnlSelector(bool async, const char* operation = nullptr);
  ~SrvDrvChnlSelector() override;
  std::string makeOpenRequest(int timeout) override;
  std::string makeCloseRequest() override;
  bool isAsync() const { return async_; }

 private:
  bool async_;
  const char* operation_;
};

// expiryWatch (7113), OPERATION "PUSH": stored request's spool id in.
class TTLTablePushChnlSelector : public ChannelSelector {
 public:
  static const char* const kClassName;
  TTLTablePushChnlSelector();
  ~TTLTablePushChnlSelector() override;
  std::string makeOpenRequest(int timeout) override;
  std::string makeCloseRequest() override;
};

// expiryWatch (7113), OPERATION "REF": message id in, backward path out.
class TTLTableRefChnlSelector : public ChannelSelector {
 public:
  static const char* const kClassName;
  TTLTableRefChnlSelector();
  ~TTLTableRefChnlSelector() override;
  std::string makeOpenRequest(int timeout) override;
  std::string makeCloseRequest() override;
};

// frontHub (7101): request spool id in, answer spool id out.
class MsgDrvChnlSelector : public ChannelSelector {
 public:
  static const char* const kClassName;
  MsgDrvChnlSelector();
  ~MsgDrvChnlSelector() override;
  std::string makeOpenRequest(int timeout) override;
  std::string makeCloseRequest() override;
};

// The request texts every class above builds, shared so they are written
// once: operation may be null (no OPERATION item).
std::string makeChannelOpenRequest(int timeout, const char* operation);
std::string makeChannelCloseRequest();

}  // namespace Quorvane

#endif  // QUORVANE_PROCSHARED_CHANNELS_CHANNEL_CLIENTS_H_
