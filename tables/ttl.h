#ifndef QUORVANE_TABLES_TTL_H_
#define QUORVANE_TABLES_TTL_H_

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/channel/channel_descriptor.h"
#include "core/config/srv_conf.h"
#include "tables/table_file.h"
#include "tables/table_lock.h"

namespace Quorvane {

// One asynchronous request that expiryWatch records.
struct TTLEntry {
  std::string msgID;         // the request's message id
  std::string fileID;        // the spool id the request is stored under
  int64_t start = 0;         // seconds since the epoch at the push
  int ttl = 0;               // seconds
  std::string backwardPath;  // "" when the request carries none
};

// expiryWatch's table of recorded asynchronous requests, keyed by expire
// time (start + ttl, ascending; equal times keep their push order), with a
// thread that drops entries once their time has passed. Mirrored in the
// file "ttl_table" of the table directory (expire time, message id, spool
// id, start, ttl and backward path, TAB-separated) and its journal
// (TableFile), read back at construction.
//
// Time comes from a clock that tests may replace; the expiry thread looks
// every `interval` seconds and sweep() is its one look.
//
// Thread-safety: every public operation may run on any thread; the table
// and its files are guarded by the named mutex "TTL" + counter
// (machine-wide) and a mutex of the process.
class TTL {
 public:
  static const char* const kClassName;  // "TTL"
  static const char* const kNoEntry;    // "No Entry"
  static const char* const kPushReply;  // "TTL Table Push success"
  // The PUSH reply when the request could not be recorded durably.
  static const char* const kPushFailedReply;  // "TTL Table Push failed"
  static constexpr int kDefaultTTL = 80;

  // Seconds since the epoch.
  using Clock = std::function<int64_t()>;
  static int64_t systemClock();

  // Reads server.conf (throws when it does not load) and the table file,
  // and starts the expiry thread.
  TTL(const std::string& tableName, int interval, int maxTTL);
  // The same with another clock; startThread false leaves every look to
  // sweep().
  TTL(const std::string& tableName, int interval, int maxTTL, Clock clock, bool startThread);
  // Ends the expiry thread; the file is not rewritten.
  ~TTL();
  TTL(const TTL&) = delete;
  TTL& operator=(const TTL&) = delete;

  // Records a request under start + ttl. 0; 1 when ttl is over maxTTL
  // (nothing recorded); 2 when the change did not reach the files (nothing
  // is recorded then either).
  int push(const std::string& msgID, const std::string& fileID, int64_t start, int ttl,
           const std::string& backwardPath);
  // The backward path of the entry of msgID that expires last (of equal
  // times the one pushed last), or "No Entry". Changes nothing.
  std::string ref(const std::string& msgID);
  // Rewrites the table file whole and empties the journal: 0, or 1 when it
  // could not be written.
  int writeMapFile();
  // Told of every expired entry; tells nobody. Returns 0.
  int notifyTimeout(const std::string& msgID, const std::string& fileID);

  // One PUSH or REF exchange on an opened channel; false when reading the
  // request or writing the reply failed.
  bool execPushOpr(ChannelDescriptor& channel);
  bool execPopOpr(ChannelDescriptor& channel);

  // One look of the expiry thread: drops, in table order, every entry
  // whose expire time is earlier than now, and records the drops. Returns
  // how many were dropped.
  size_t sweep();
  // The expiry thread: sweep() every interval seconds until destruction.
  void expiryThrFunc();

  const std::string& mapFilePath() const { return map_file_path_; }
  const std::string& mutexName() const { return mutex_->name(); }
  // The table in order, expire time first.
  std::vector<std::pair<int64_t, TTLEntry>> entries();

 private:
  int writeMapFileLocked();
  static std::string lineOf(int64_t expire, const TTLEntry& entry);
  std::vector<std::string> lines() const;
  // Applies a change to the files; false after its failure lines.
  bool record(const std::vector<TableFile::Record>& records);
  void readMapFile();

  std::unique_ptr<SrvConf> conf_;
  std::unique_ptr<TableLock> mutex_;
  std::string map_file_path_;
  std::unique_ptr<TableFile> map_file_;
  int interval_;
  int max_ttl_;
  std::multimap<int64_t, TTLEntry> ttl_map_;
  Clock clock_;

  std::mutex stop_mutex_;
  std::condition_variable stop_changed_;
  bool stopping_;
  std::thread expiry_thread_;
};

}  // namespace Quorvane

#endif  // QUORVANE_TABLES_TTL_H_
