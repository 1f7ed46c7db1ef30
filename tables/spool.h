#ifndef QUORVANE_TABLES_SPOOL_H_
#define QUORVANE_TABLES_SPOOL_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/channel/channel_descriptor.h"
#include "core/config/srv_conf.h"
#include "tables/table_file.h"
#include "tables/table_lock.h"

namespace Quorvane {

// replyStore's table of stored answers: message id to the spool id of its
// answer, in byte order of the message id. A message id has at most one
// answer: the first one stored is kept. Mirrored in the file
// "res_spool_table" of the table directory (one "message id TAB spool id"
// line per entry) and its journal (TableFile), read back at construction.
//
// Thread-safety: push, pop, writeMapFile and the exchanges may run on any
// number of threads; the table and its files are guarded by the named
// mutex "ResSpoolTable" + counter (machine-wide) and a mutex of the
// process.
class Spool {
 public:
  static const char* const kClassName;  // "Spool"
  static const char* const kNoEntry;    // "No Entry"
  static const char* const kPushReply;  // "Spool Push success"
  // The PUSH reply when the answer could not be recorded durably: the
  // pusher keeps the answer and tries again.
  static const char* const kPushFailedReply;  // "Spool Push failed"

  // Reads server.conf (throws when it does not load) and the table file
  // with its journal, which it then folds into the table.
  explicit Spool(const std::string& tableName);
  ~Spool();
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  // Files spoolID under msgID. 0; 1 when nothing was filed (msgID empty,
  // spoolID no spool id, or msgID already has an answer); 2 when the
  // change did not reach the files (nothing is filed then either).
  int push(const std::string& msgID, const std::string& spoolID);
  // The spool id filed under msgID, removed (through removeDelivered)
  // unless keep; "No Entry" when there is none (always for the empty
  // message id).
  std::string pop(const std::string& msgID, bool keep);
  // The one place where an entry leaves the table for good: once its
  // answer (spoolID) has left the server. Removes msgID's entry when it
  // still names spoolID; false when there was none.
  bool removeDelivered(const std::string& msgID, const std::string& spoolID);
  // Rewrites the table file whole and empties the journal: 0, or 1 when
  // it could not be written.
  int writeMapFile();

  // One PUSH or POP exchange on an opened channel; false when reading the
  // request or writing the reply failed. A POP hands the answer out and
  // keeps it until the peer's next message is channel::kDelivered; any
  // other end of the exchange leaves it for the next poll.
  bool execPushOpr(ChannelDescriptor& channel);
  bool execPopOpr(ChannelDescriptor& channel);

  const std::string& mapFilePath() const { return map_file_path_; }
  const std::string& mutexName() const { return mutex_->name(); }
  size_t size();

 private:
  int writeMapFileLocked();
  bool removeDeliveredLocked(const std::string& msgID, const std::string& spoolID);
  // Applies one change to the files; false after its failure lines.
  bool record(bool add, const std::string& msgID, const std::string& spoolID);
  std::vector<std::string> lines() const;
  void readMapFile();

  std::unique_ptr<SrvConf> conf_;
  std::unique_ptr<TableLock> mutex_;
  std::string map_file_path_;
  std::unique_ptr<TableFile> map_file_;
  std::string no_entry_;
  std::map<std::string, std::string> spool_map_;
};

}  // namespace Quorvane

#endif  // QUORVANE_TABLES_SPOOL_H_
