#ifndef QUORVANE_TABLES_REPLY_STORE_H_
#define QUORVANE_TABLES_REPLY_STORE_H_

#include <memory>

#include "core/channel/channel_manager.h"
#include "core/common/ports.h"
#include "tables/spool.h"

namespace Quorvane {

// The listener of replyStore on port 7112: serves the channel handshake
// and hands each opened channel to the process's one Spool, by the open
// request's OPERATION ("PUSH" or "POP").
//
// Thread-safety: doProc runs on one thread per connection; Spool guards
// itself.
class ReplyStore : public ChannelManager {
 public:
  static const char* const kClassName;  // "ReplyStore"
  static constexpr int kPort = ports::kReplyStore;

  // Makes the Spool over "res_spool_table"; throws when server.conf does
  // not load.
  ReplyStore();
  ~ReplyStore() override;

  void doProc(int socket) override;

  Spool& spool() { return *spool_; }

 private:
  std::unique_ptr<Spool> spool_;
};

}  // namespace Quorvane

#endif  // QUORVANE_TABLES_REPLY_STORE_H_
