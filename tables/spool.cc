#include "tables/spool.h"

#include <mutex>
#include <vector>

#include "core/common/constants.h"
#include "core/spool/data_retainer.h"
#include "envelope/fault_message.h"
#include "envelope/header_reader.h"
#include "platform/log.h"
#include "platform/named_object.h"
#include "procshared/spooltext/spool_text.h"

namespace Quorvane {

const char* const Spool::kClassName = "Spool";
const char* const Spool::kNoEntry = "No Entry";
const char* const Spool::kPushReply = channel::kSpoolPushDone;
const char* const Spool::kPushFailedReply = "Spool Push failed";

namespace {

// Not "Spool": callHub's workers name their mutexes "Spool" + counter, and
// a poll must not wait for a service call that holds one of them.
platform::ObjectNameCounter spoolMutexNames("ResSpoolTable");

using platform::errLine;
using platform::logSafe;
using platform::outLine;

std::string errorLine(const std::string& text) { return std::string(kErrorPrefix) + text; }

// Lets DataRetainer decide what a spool id looks like, so the file and the peers are held to one
// rule.
bool isSpoolId(const std::string& text) { return DataRetainer::Id(text).isValid(); }

}  // namespace

Spool::Spool(const std::string& tableName) {
  conf_ = std::make_unique<SrvConf>();
  no_entry_ = kNoEntry;
  {
    SrvConf tableConf;
    map_file_path_ = tableConf.getAsyncTablePath() + tableName;
  }
  map_file_ = std::make_unique<TableFile>(map_file_path_);
  // Runs before mutex_ exists, so nothing called from here may lock. No other thread can reach the
  // object yet.
  readMapFile();
  mutex_ = std::make_unique<TableLock>(spoolMutexNames.next());
}

Spool::~Spool() = default;

// Rebuilds spool_map_ from the table lines, which go through take, and the journal lines, which
// carry a flag for add or remove. A bad line is logged and passed over; the rest still load.
void Spool::readMapFile() {
  // Every line of either file, table or journal, must name a message id
  // and a spool id: anything else would be handed out to a poll.
  auto parse = [this](const std::string& line, size_t number, std::vector<std::string>* fields) {
    const char* why = nullptr;
    if (!splitTableLine(line, 2, fields)) {
      why = "no TAB";
    } else if ((*fields)[0].empty()) {
      why = "no message id";
    } else if (!isSpoolId((*fields)[1])) {
      why = "not a spool id";
    }
    if (why == nullptr) return true;
    errLine(std::string(kWarningPrefix) + kClassName + "::Spool: line " + std::to_string(number) +
            " of " + map_file_path_ + " passed over (" + why + ")");
    return false;
  };
  // The first line for a message id wins, as in push(): "m1 TAB s1" followed by "m1 TAB s2" leaves
  // s1.
  auto take = [this, &parse](const std::string& line, size_t number) {
    std::vector<std::string> fields;
    if (parse(line, number, &fields) && !spool_map_.emplace(fields[0], fields[1]).second) {
      errLine(std::string(kWarningPrefix) + kClassName + "::Spool: line " + std::to_string(number) +
              " of " + map_file_path_ + " passed over (message id already answered)");
    }
  };
  const bool opened = map_file_->load(
      take, [this, &parse, &take](bool add, const std::string& line, size_t number) {
        if (add) {
          take(line, number);
          return;
        }
        std::vector<std::string> fields;
        if (!parse(line, number, &fields)) return;
        auto entry = spool_map_.find(fields[0]);
        // A removal counts only when the spool id matches too: removing m1 with s2 leaves an entry
        // of m1 with s1 alone.
        if (entry != spool_map_.end() && entry->second == fields[1]) spool_map_.erase(entry);
      });
  if (!opened) outLine("Create map file");
  for (const auto& entry : spool_map_) {
    outLine("init: " + logSafe(entry.first) + ", " + logSafe(entry.second));
  }
  // Writes the journal's changes into the table. It calls the Locked variant because
  // writeMapFile() would use mutex_, which is not made yet.
  if (map_file_->journalPending()) writeMapFileLocked();
}

size_t Spool::size() {
  std::lock_guard<TableLock> hold(*mutex_);
  return spool_map_.size();
}

// Takes no lock itself: the caller holds mutex_, or is the constructor.
std::vector<std::string> Spool::lines() const {
  std::vector<std::string> result;
  result.reserve(spool_map_.size());
  for (const auto& entry : spool_map_) {
    result.push_back(joinTableFields({entry.first, entry.second}));
  }
  return result;
}

// Call with mutex_ held and after the map has changed, so that the size and the lines passed on
// already include the change. lines() goes in as a callback, so the full list is built only if
// change() asks for it.
bool Spool::record(bool add, const std::string& msg_id, const std::string& spool_id) {
  const TableFile::WriteResult result = map_file_->change(
      {{add, joinTableFields({msg_id, spool_id})}}, spool_map_.size(), [this] { return lines(); });
  if (reportTableWrite(result, "", kClassName)) return true;
  outLine("Map file write error");
  return false;
}

int Spool::push(const std::string& msg_id, const std::string& spool_id) {
  // The empty message id would be one mailbox for every client that polls
  // without one.
  if (msg_id.empty() || !isSpoolId(spool_id)) {
    outLine("Spool::push: [" + logSafe(spool_id) +
            "] has no message id or is no spool id, not filed");
    return 1;
  }
  std::lock_guard<TableLock> hold(*mutex_);
  const auto filed = spool_map_.emplace(msg_id, spool_id);
  if (!filed.second) {
    // The first answer stays: a request served twice answers twice.
    outLine("Spool::push: msgID = " + logSafe(msg_id) + " already answered by FileID = " +
            logSafe(filed.first->second) + ", FileID = " + logSafe(spool_id) + " not filed");
    return 1;
  }
  outLine("Pushed FileID = " + logSafe(spool_id) + " for msgID = " + logSafe(msg_id) +
          ", map size = " + std::to_string(spool_map_.size()));
  if (record(true, msg_id, spool_id)) return 0;
  // Not acknowledged, so not kept either: a restart would lose it, and the
  // pusher's next try must not find it filed already.
  spool_map_.erase(filed.first);
  return 2;
}

std::string Spool::pop(const std::string& msg_id, bool keep) {
  std::lock_guard<TableLock> hold(*mutex_);
  auto entry = msg_id.empty() ? spool_map_.end() : spool_map_.find(msg_id);
  if (entry == spool_map_.end()) {
    outLine("map size = " + std::to_string(spool_map_.size()));
    return no_entry_;
  }
  const std::string result = entry->second;
  outLine("Poped FileID = " + logSafe(result) +
          ", map size = " + std::to_string(spool_map_.size() - (keep ? 0 : 1)));
  if (!keep) removeDeliveredLocked(msg_id, result);
  return result;
}

bool Spool::removeDelivered(const std::string& msg_id, const std::string& spool_id) {
  std::lock_guard<TableLock> hold(*mutex_);
  return removeDeliveredLocked(msg_id, spool_id);
}

bool Spool::removeDeliveredLocked(const std::string& msg_id, const std::string& spool_id) {
  auto entry = spool_map_.find(msg_id);
  // A second poll may have taken the same answer meanwhile.
  if (entry == spool_map_.end() || entry->second != spool_id) return false;
  spool_map_.erase(entry);
  // A removal that does not reach the files only hands the answer out once
  // more after a restart.
  record(false, msg_id, spool_id);
  return true;
}

// For callers that don't hold mutex_; code that does calls writeMapFileLocked(). Both return 0 on
// success and 1 on failure.
int Spool::writeMapFile() {
  std::lock_guard<TableLock> hold(*mutex_);
  return writeMapFileLocked();
}

int Spool::writeMapFileLocked() {
  return reportTableWrite(map_file_->rewrite(lines()), "", kClassName) ? 0 : 1;
}

bool Spool::execPushOpr(ChannelDescriptor& channel) {
  errLine("Spool::execPushOpr()");
  std::string spool_id;
  // A peer that closes without sending an id has pushed nothing.
  if (channel.read(spool_id) <= 0) {
    errLine(errorLine("Spool::execPushOpr: read failed"));
    return false;
  }
  errLine("** Spool ** READ From SrvDrv=[" + logSafe(spool_id) + "]");

  const std::string answer = getSpoolData(spool_id, conf_->getSoapMessageSpoolPath());
  const std::string msg_id = getMsgIDContent(answer);
  const bool recorded = push(msg_id, spool_id) != 2;
  if (!recorded) errLine("Spool::execPushOpr(): Spool push error");

  const std::string reply = recorded ? kPushReply : kPushFailedReply;
  if (channel.write(reply) < 0) {
    errLine(errorLine("Spool::execPushOpr: write failed"));
    return false;
  }
  errLine("** Spool ** WRITE To SrvDrv=[" + reply + "]");
  return true;
}

bool Spool::execPopOpr(ChannelDescriptor& channel) {
  errLine("Spool::execPopOpr()");
  std::string poll_id;
  if (channel.read(poll_id) <= 0) {
    errLine(errorLine("Spool::execPopOpr: read failed"));
    return false;
  }
  errLine("** Spool ** READ From MsgDrv=[" + logSafe(poll_id) + "]");

  const std::string spoolPath = conf_->getSoapMessageSpoolPath();
  const std::string poll = getSpoolData(poll_id, spoolPath);
  errLine("** Spool ** Contents of [" + logSafe(poll_id) + "] = " + logSafe(poll));
  const std::string msg_id = getMsgIDContent(poll);
  errLine("Spool::execPopOpr: getMsgIDContent = " + logSafe(msg_id));

  // Handed out, not yet removed: the answer may still be lost on its way
  // to the client (a crash, a broken channel).
  std::string result = pop(msg_id, true);
  const bool found = result != no_entry_;
  if (!found) result = putSpoolData(makeNoEntryMessage(), spoolPath);

  if (channel.write(result) < 0) {
    errLine(errorLine("Spool::execPopOpr: write failed"));
    return false;
  }
  errLine("** Spool ** WRITE To MsgDrv=[" + logSafe(result) + "]");
  if (!found) return true;
  std::string confirmation;
  if (channel.read(confirmation) > 0 && confirmation == channel::kDelivered) {
    removeDelivered(msg_id, result);
    outLine("Delivered FileID = " + logSafe(result) + ", map size = " + std::to_string(size()));
  } else {
    outLine("FileID = " + logSafe(result) + " not confirmed delivered, kept");
  }
  return true;
}

}  // namespace Quorvane
