#ifndef QUORVANE_TABLES_EXPIRY_WATCH_H_
#define QUORVANE_TABLES_EXPIRY_WATCH_H_

#include <memory>

#include "core/channel/channel_manager.h"
#include "core/common/ports.h"
#include "tables/spool_sweep.h"
#include "tables/ttl.h"

namespace Quorvane {

// The listener of expiryWatch on port 7113: serves the channel handshake
// and hands each opened channel to the process's one TTL table, by the
// open request's OPERATION ("PUSH" or "REF").
//
// Thread-safety: doProc runs on one thread per connection; TTL guards
// itself.
class ExpiryWatch : public ChannelManager {
 public:
  static const char* const kClassName;  // "ExpiryWatch"
  static constexpr int kPort = ports::kExpiryWatch;
  static constexpr int kInterval = 1;
  static constexpr int kMaxTTL = 3600;
  // The spool sweep's pause between two sweeps; a file must be older than
  // kMaxTTL seconds, the longest time-to-live, to be swept.
  static constexpr int kSweepEverySeconds = 600;

  // Makes the TTL table over "ttl_table" and starts its expiry thread and
  // the spool sweep (at once, then every kSweepEverySeconds); throws when
  // server.conf does not load.
  ExpiryWatch();
  ~ExpiryWatch() override;

  void doProc(int socket) override;

  TTL& ttlTable() { return *ttl_table_; }

 private:
  std::unique_ptr<TTL> ttl_table_;
  std::unique_ptr<SpoolSweep> sweep_;
};

}  // namespace Quorvane

#endif  // QUORVANE_TABLES_EXPIRY_WATCH_H_
