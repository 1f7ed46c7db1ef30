#ifndef QUORVANE_BACKLOGKEEPER_BACKLOG_JOURNAL_H_
#define QUORVANE_BACKLOGKEEPER_BACKLOG_JOURNAL_H_

#include <cstdint>
#include <map>
#include <string>

#include "platform/unique_fd.h"

namespace Quorvane {

// The queue's journal: what a backlogKeeper holds, on disk, so a restart
// loses no queued spool id and delivers none twice once its delivery was
// recorded. An append-only text file of records, each written by one
// write(2) and flushed to disk before the call returns:
//   "A <seq> <spool id>\n"  a spool id accepted, in arrival order
//   "D <seq>\n"             its delivery completed
// A torn last record (no line feed) is ignored on loading. Opening rewrites
// the file with only the pending records (write, fsync, rename), and so
// does the running journal once enough records have piled up.
//
// Not thread-safe: the owner serialises calls.
class BacklogJournal {
 public:
  BacklogJournal();
  ~BacklogJournal();
  BacklogJournal(const BacklogJournal&) = delete;
  BacklogJournal& operator=(const BacklogJournal&) = delete;

  // Loads path (a missing file is an empty journal) into *pending (sequence
  // number to spool id) and compacts it. False with a log line on failure.
  bool open(const std::string& path, std::map<uint64_t, std::string>* pending);

  // Records a new spool id and returns its sequence number through *seq.
  bool append(const std::string& id, uint64_t* seq);
  // Records the completed delivery of seq; pending is the current pending
  // set (used when the file is compacted).
  bool markDone(uint64_t seq, const std::map<uint64_t, std::string>& pending);

  // Whether a text may be held: what a spool id may be (non-empty, at most
  // 255 bytes, no blank, control character, "/" or "\\", not "." or "..").
  static bool isAcceptableId(const std::string& id);

 private:
  bool writeRecord(const std::string& record);
  bool rewrite(const std::map<uint64_t, std::string>& pending);

  std::string path_;
  platform::UniqueFd fd_;
  uint64_t next_seq_;
  uint64_t records_since_compaction_;
};

}  // namespace Quorvane

#endif  // QUORVANE_BACKLOGKEEPER_BACKLOG_JOURNAL_H_
