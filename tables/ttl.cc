/*
 * Keeps recorded messages in a multimap ordered by expiry second and carries each change over to a
 * table file. The constructor loads the file, then creates the table lock, then starts the expiry
 * thread; from there on the map and file are used under that lock. execPushOpr and execPopOpr each
 * serve one channel request, ending in push and ref, while the thread calls sweep at every
 * interval to drop expired entries from the front. A separate mutex guards only the stop flag,
 * through which the destructor ends the thread.
 */
#include "tables/ttl.h"

#include <time.h>

#include <chrono>
#include <climits>

#include "core/common/constants.h"
#include "envelope/header_reader.h"
#include "platform/log.h"
#include "platform/named_object.h"
#include "procshared/spooltext/spool_text.h"

namespace Quorvane {

const char* const TTL::kClassName = "TTL";
// Differs from an empty reply, which stands for a recorded message without a backward path.
const char* const TTL::kNoEntry = "No Entry";
const char* const TTL::kPushReply = channel::kTtlPushDone;
const char* const TTL::kPushFailedReply = "TTL Table Push failed";

namespace {

platform::ObjectNameCounter ttlMutexNames("TTL");

using platform::errLine;
using platform::logSafe;
using platform::outLine;
using platform::outText;

std::string errorLine(const std::string& text) { return std::string(kErrorPrefix) + text; }

// A time in the asctime form, which ends with its own line end.
std::string asctimeText(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm local;
  char buffer[64];
  // When strftime returns 0 the buffer's contents are undefined, so the plain number is returned
  // instead. Table files can hold any 64-bit time, including ones localtime_r cannot convert.
  if (localtime_r(&t, &local) == nullptr ||
      strftime(buffer, sizeof buffer, "%a %b %e %H:%M:%S %Y\n", &local) == 0) {
    return "(out of range: " + std::to_string(seconds) + ")\n";
  }
  return buffer;
}

}  // namespace

int64_t TTL::systemClock() { return static_cast<int64_t>(::time(nullptr)); }

TTL::TTL(const std::string& tableName, int interval, int maxTTL)
    : TTL(tableName, interval, maxTTL, &TTL::systemClock, true) {}

// With startThread false nothing expires until sweep is called, and the given clock decides what
// counts as expired.
TTL::TTL(const std::string& tableName, int interval, int maxTTL, Clock clock, bool startThread)
    : interval_(interval), max_ttl_(maxTTL), clock_(std::move(clock)), stopping_(false) {
  conf_ = std::make_unique<SrvConf>();
  {
    SrvConf tableConf;
    map_file_path_ = tableConf.getAsyncTablePath() + tableName;
  }
  map_file_ = std::make_unique<TableFile>(map_file_path_);
  // Runs before mutex_ exists and before the thread starts, so it needs no lock and must not call
  // a method that takes one.
  readMapFile();
  mutex_ = std::make_unique<TableLock>(ttlMutexNames.next());
  if (startThread) expiry_thread_ = std::thread([this] { expiryThrFunc(); });
}

TTL::~TTL() {
  {
    // Setting the flag under the mutex keeps the thread from missing the notification between its
    // check and its wait. The block ends before the join because the thread needs this mutex to
    // leave its wait.
    std::lock_guard<std::mutex> hold(stop_mutex_);
    stopping_ = true;
  }
  stop_changed_.notify_all();
  if (expiry_thread_.joinable()) expiry_thread_.join();
}

// Loads the table lines, then replays the journal's additions and removals over them. A line with
// bad fields is logged and passed over, so one damaged line does not cost the rest of the table.
void TTL::readMapFile() {
  auto parse = [this](const std::string& line, size_t number, int64_t* expire, TTLEntry* entry) {
    std::vector<std::string> fields;
    int64_t ttl = 0;
    if (!splitTableLine(line, 6, &fields) ||
        !parseTableNumber(fields[0], INT64_MIN, INT64_MAX, expire) ||
        !parseTableNumber(fields[3], INT64_MIN, INT64_MAX, &entry->start) ||
        !parseTableNumber(fields[4], INT_MIN, INT_MAX, &ttl)) {
      errLine(std::string(kWarningPrefix) + kClassName + "::TTL: line " + std::to_string(number) +
              " of " + map_file_path_ + " passed over (bad fields)");
      return false;
    }
    entry->msgID = fields[1];
    entry->fileID = fields[2];
    entry->ttl = static_cast<int>(ttl);
    entry->backwardPath = fields[5];
    return true;
  };
  auto take = [this, &parse](const std::string& line, size_t number) {
    int64_t expire = 0;
    TTLEntry entry;
    if (parse(line, number, &expire, &entry)) ttl_map_.emplace(expire, std::move(entry));
  };
  const bool opened = map_file_->load(
      take, [this, &parse, &take](bool add, const std::string& line, size_t number) {
        if (add) {
          take(line, number);
          return;
        }
        int64_t expire = 0;
        TTLEntry gone;
        if (!parse(line, number, &expire, &gone)) return;
        // Several entries can share an expiry second, so the whole line decides which one is
        // meant. One removal takes out one entry, even among identical ones, and the break also
        // avoids using the erased iterator.
        auto range = ttl_map_.equal_range(expire);
        for (auto entry = range.first; entry != range.second; ++entry) {
          if (lineOf(expire, entry->second) == line) {
            ttl_map_.erase(entry);
            break;
          }
        }
      });
  if (!opened) outLine("TTL::Create map file");
  for (const auto& item : ttl_map_) {
    const TTLEntry& entry = item.second;
    outText("Expire Datetime = " + asctimeText(item.first));
    outLine("msgID: " + logSafe(entry.msgID) + "\tfileID: " + logSafe(entry.fileID) +
            "\tTTL: " + std::to_string(entry.ttl) + "sec");
    outLine("BackwardPath: " + logSafe(entry.backwardPath));
    outText("Start Datetime = " + asctimeText(entry.start));
    outLine("----------------");
  }
  // The journal's changes are in the map by now, so writing the map out folds them into the table.
  // The Locked form is needed because mutex_ is still null here.
  if (map_file_->journalPending()) writeMapFileLocked();
}

// The field order must match what parse reads. Start 990 and ttl 10 give "1000", id, spool id,
// "990", "10", path, joined by tabs. Replay compares this text, so a change of format would leave
// older removals without a match.
std::string TTL::lineOf(int64_t expire, const TTLEntry& entry) {
  return joinTableFields({std::to_string(expire), entry.msgID, entry.fileID,
                          std::to_string(entry.start), std::to_string(entry.ttl),
                          entry.backwardPath});
}

std::vector<std::string> TTL::lines() const {
  std::vector<std::string> result;
  result.reserve(ttl_map_.size());
  for (const auto& item : ttl_map_) result.push_back(lineOf(item.first, item.second));
  return result;
}

// The caller holds the lock and has already changed the map, since both the size and the lines
// passed on describe the table after the change.
bool TTL::record(const std::vector<TableFile::Record>& records) {
  const TableFile::WriteResult result =
      map_file_->change(records, ttl_map_.size(), [this] { return lines(); });
  if (reportTableWrite(result, "TTL::", kClassName)) return true;
  outLine("TTL::Map file write error");
  return false;
}

std::vector<std::pair<int64_t, TTLEntry>> TTL::entries() {
  std::lock_guard<TableLock> hold(*mutex_);
  return std::vector<std::pair<int64_t, TTLEntry>>(ttl_map_.begin(), ttl_map_.end());
}

// Returns 0 when recorded, 1 when the ttl is above the limit and 2 when the table file could not
// be written. A ttl equal to the limit is accepted.
int TTL::push(const std::string& msg_id, const std::string& fileID, int64_t start, int ttl,
              const std::string& backward_path) {
  if (ttl > max_ttl_) {
    outLine("TTL::too large ttl value");
    return 1;
  }
  std::lock_guard<TableLock> hold(*mutex_);
  TTLEntry entry;
  entry.msgID = msg_id;
  entry.fileID = fileID;
  entry.start = start;
  entry.ttl = ttl;
  entry.backwardPath = backward_path;
  // A multimap inserts after the entries of an equal key.
  const int64_t expire = start + ttl;
  // Built before the entry is moved into the map, which may leave its strings empty.
  const std::string line = lineOf(expire, entry);
  const auto recorded = ttl_map_.emplace(expire, std::move(entry));
  outLine("Recorded msgID = " + logSafe(msg_id) + " until " + std::to_string(expire) +
          ", map size = " + std::to_string(ttl_map_.size()));
  if (record({{true, line}})) return 0;
  // Answered as failed, so not kept: frontHub does not queue the request.
  ttl_map_.erase(recorded);
  return 2;
}

std::string TTL::ref(const std::string& msg_id) {
  std::string result = kNoEntry;
  std::lock_guard<TableLock> hold(*mutex_);
  // The map is ordered by expiry, so finding an id means going through all of it. Without a break
  // the last match wins: with the same id expiring at 100 and 105, the path of the 105 entry is
  // returned.
  for (const auto& entry : ttl_map_) {
    if (entry.second.msgID == msg_id) result = entry.second.backwardPath;
  }
  return result;
}

int TTL::writeMapFile() {
  std::lock_guard<TableLock> hold(*mutex_);
  return writeMapFileLocked();
}

// For callers that hold the lock already or, as during loading, do not need it; writeMapFile is
// the form that takes it.
int TTL::writeMapFileLocked() {
  return reportTableWrite(map_file_->rewrite(lines()), "TTL::", kClassName) ? 0 : 1;
}

int TTL::notifyTimeout(const std::string& msg_id, const std::string& fileID) {
  (void)msg_id;
  (void)fileID;
  return 0;
}

size_t TTL::sweep() {
  std::lock_guard<TableLock> hold(*mutex_);
  std::vector<TableFile::Record> gone;
  // The order of the map lets the loop stop at the first entry still alive. The comparison is
  // strict: an entry with expiry 1000 stays while the clock reads 1000 and goes at 1001.
  while (!ttl_map_.empty() && ttl_map_.begin()->first < clock_()) {
    auto first = ttl_map_.begin();
    if (notifyTimeout(first->second.msgID, first->second.fileID) != 0) {
      outLine("TTL::Erase Signal FIFO error");
    }
    // The line and the message id are copied out first, since erase destroys the entry they come
    // from.
    gone.push_back({false, lineOf(first->first, first->second)});
    const std::string msg_id = first->second.msgID;
    ttl_map_.erase(first);
    outLine("TimeOut msgID = " + logSafe(msg_id) +
            ", map size = " + std::to_string(ttl_map_.size()));
  }
  // All removals of one sweep go to the file in a single change.
  if (!gone.empty()) record(gone);
  return gone.size();
}

void TTL::expiryThrFunc() {
  // An interval of zero or less becomes one second, so the loop cannot spin.
  const auto pause = std::chrono::seconds(interval_ > 0 ? interval_ : 1);
  std::unique_lock<std::mutex> hold(stop_mutex_);
  while (!stopping_) {
    if (stop_changed_.wait_for(hold, pause, [this] { return stopping_; })) break;
    // Released during the sweep so that the destructor can set the flag meanwhile; the loop
    // condition sees it once the mutex is held again.
    hold.unlock();
    sweep();
    hold.lock();
  }
}

bool TTL::execPushOpr(ChannelDescriptor& channel) {
  errLine("TTL::execPushOpr()");
  std::string request_id;
  // A peer that closes without sending an id has pushed nothing.
  if (channel.read(request_id) <= 0) {
    errLine(errorLine("TTL::execPushOpr: read failed"));
    return false;
  }
  errLine("** TTL ** READ From MsgDrv=[" + logSafe(request_id) + "]");

  const std::string request = getSpoolData(request_id, conf_->getSoapMessageSpoolPath());
  const std::string msg_id = getMsgIDContent(request);
  std::string backward_path;
  if (!getBackwardPath(request, backward_path)) backward_path.clear();
  bool has_ttl = false;
  unsigned int givenTTL = 0;
  std::string type;
  getTTLInfo(request, has_ttl, givenTTL, type);
  // Used when the envelope gives no ttl, and checked against the limit in push like a given one.
  int ttl = kDefaultTTL;
  // Clamped, not wrapped: a huge ttl stays too large instead of turning
  // negative and expiring at once.
  if (has_ttl)
    ttl = givenTTL > static_cast<unsigned int>(INT_MAX) ? INT_MAX : static_cast<int>(givenTTL);

  int pushed = 0;
  // Without a message id nothing is recorded and pushed stays 0. That case and a refused ttl still
  // get the normal reply; only 2, the failed write, changes it.
  if (!msg_id.empty() && (pushed = push(msg_id, request_id, clock_(), ttl, backward_path)) != 0) {
    outLine("Map insert error");
  }

  const std::string reply = pushed == 2 ? kPushFailedReply : kPushReply;
  if (channel.write(reply) < 0) {
    errLine(errorLine("TTL::execPushOpr: write failed"));
    return false;
  }
  errLine("** TTL ** WRITE To MsgDrv=[" + reply + "]");
  return true;
}

bool TTL::execPopOpr(ChannelDescriptor& channel) {
  std::string msg_id;
  if (channel.read(msg_id) <= 0) {
    errLine(errorLine("TTL::execPopOpr: read failed"));
    return false;
  }
  errLine("** TTL ** READ From Fwdr=[" + logSafe(msg_id) + "]");
  // Looks the entry up without removing it, so the same id can be asked for again until a sweep
  // drops it.
  const std::string result = ref(msg_id);
  outLine("BackwardPath= " + logSafe(result));
  // An empty backward path sends nothing: the asking side reads "" when
  // the channel closes.
  if (channel.write(result) < 0) {
    errLine(errorLine("TTL::execPopOpr: write failed"));
    return false;
  }
  errLine("** TTL ** WRITE To Forwarder=[" + logSafe(result) + "]");
  return true;
}

}  // namespace Quorvane
