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
const char* const Spool::kPushReply = "Spool Push success";

namespace {

// Not "Spool": callHub's workers name their mutexes "Spool" + counter, and
// a poll must not wait for a service call that holds one of them.
platform::ObjectNameCounter spoolMutexNames("ResSpoolTable");

using platform::errLine;
using platform::logSafe;
using platform::outLine;

std::string errorLine(const std::string& text) { return std::string(kErrorPrefix) + text; }

bool isSpoolId(const std::string& text) { return DataRetainer::Id(text).isValid(); }

}  // namespace

Spool::Spool(const std::string& tableName) {
  conf_ = std::make_unique<SrvConf>();
  noEntry_ = kNoEntry;
  {
    SrvConf tableConf;
    mapFilePath_ = tableConf.getAsyncTablePath() + tableName;
  }
  mapFile_ = std::make_unique<TableFile>(mapFilePath_);
  readMapFile();
  mutex_ = std::make_unique<TableLock>(spoolMutexNames.next());
}

Spool::~Spool() = default;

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
            " of " + mapFilePath_ + " passed over (" + why + ")");
    return false;
  };
  auto take = [this, &parse](const std::string& line, size_t number) {
    std::vector<std::string> fields;
    if (parse(line, number, &fields) && !spoolMap_.emplace(fields[0], fields[1]).second) {
      errLine(std::string(kWarningPrefix) + kClassName + "::Spool: line " +
              std::to_string(number) + " of " + mapFilePath_ +
              " passed over (message id already answered)");
    }
  };
  const bool opened = mapFile_->load(take, [this, &parse, &take](bool add, const std::string& line,
                                                                size_t number) {
    if (add) {
      take(line, number);
      return;
    }
    std::vector<std::string> fields;
    if (!parse(line, number, &fields)) return;
    auto entry = spoolMap_.find(fields[0]);
    if (entry != spoolMap_.end() && entry->second == fields[1]) spoolMap_.erase(entry);
  });
  if (!opened) outLine("Create map file");
  for (const auto& entry : spoolMap_) {
    outLine("init: " + logSafe(entry.first) + ", " + logSafe(entry.second));
  }
  if (mapFile_->journalPending()) writeMapFileLocked();
}

size_t Spool::size() {
  std::lock_guard<TableLock> hold(*mutex_);
  return spoolMap_.size();
}

std::vector<std::string> Spool::lines() const {
  std::vector<std::string> result;
  result.reserve(spoolMap_.size());
  for (const auto& entry : spoolMap_) {
    result.push_back(joinTableFields({entry.first, entry.second}));
  }
  return result;
}

bool Spool::record(bool add, const std::string& msgID, const std::string& spoolID) {
  const TableFile::WriteResult result = mapFile_->change(
      {{add, joinTableFields({msgID, spoolID})}}, spoolMap_.size(), [this] { return lines(); });
  if (reportTableWrite(result, "", kClassName)) return true;
  outLine("Map file write error");
  return false;
}

int Spool::push(const std::string& msgID, const std::string& spoolID) {
  // The empty message id would be one mailbox for every client that polls
  // without one.
  if (msgID.empty() || !isSpoolId(spoolID)) {
    outLine("Spool::push: [" + logSafe(spoolID) +
            "] has no message id or is no spool id, not filed");
    return 1;
  }
  std::lock_guard<TableLock> hold(*mutex_);
  const auto filed = spoolMap_.emplace(msgID, spoolID);
  if (!filed.second) {
    // The first answer stays: a request served twice answers twice.
    outLine("Spool::push: msgID = " + logSafe(msgID) + " already answered by FileID = " +
            logSafe(filed.first->second) + ", FileID = " + logSafe(spoolID) + " not filed");
    return 1;
  }
  outLine("Pushed FileID = " + logSafe(spoolID) + " for msgID = " + logSafe(msgID) +
          ", map size = " + std::to_string(spoolMap_.size()));
  return record(true, msgID, spoolID) ? 0 : 2;
}

std::string Spool::pop(const std::string& msgID, bool keep) {
  std::lock_guard<TableLock> hold(*mutex_);
  auto entry = msgID.empty() ? spoolMap_.end() : spoolMap_.find(msgID);
  if (entry == spoolMap_.end()) {
    outLine("map size = " + std::to_string(spoolMap_.size()));
    return noEntry_;
  }
  const std::string result = entry->second;
  if (!keep) spoolMap_.erase(entry);
  outLine("Poped FileID = " + logSafe(result) + ", map size = " + std::to_string(spoolMap_.size()));
  if (!keep) record(false, msgID, result);
  return result;
}

int Spool::writeMapFile() {
  std::lock_guard<TableLock> hold(*mutex_);
  return writeMapFileLocked();
}

int Spool::writeMapFileLocked() {
  return reportTableWrite(mapFile_->rewrite(lines()), "", kClassName) ? 0 : 1;
}

bool Spool::execPushOpr(ChannelDescriptor& channel) {
  errLine("Spool::execPushOpr()");
  std::string spoolID;
  // A peer that closes without sending an id has pushed nothing.
  if (channel.read(spoolID) <= 0) {
    errLine(errorLine("Spool::execPushOpr: read failed"));
    return false;
  }
  errLine("** Spool ** READ From SrvDrv=[" + logSafe(spoolID) + "]");

  const std::string answer = getSpoolData(spoolID, conf_->getSoapMessageSpoolPath());
  const std::string msgID = getMsgIDContent(answer);
  if (push(msgID, spoolID) == 2) errLine("Spool::execPushOpr(): Spool push error");

  const std::string reply = kPushReply;
  if (channel.write(reply) < 0) {
    errLine(errorLine("Spool::execPushOpr: write failed"));
    return false;
  }
  errLine("** Spool ** WRITE To SrvDrv=[" + reply + "]");
  return true;
}

bool Spool::execPopOpr(ChannelDescriptor& channel) {
  errLine("Spool::execPopOpr()");
  std::string pollID;
  if (channel.read(pollID) <= 0) {
    errLine(errorLine("Spool::execPopOpr: read failed"));
    return false;
  }
  errLine("** Spool ** READ From MsgDrv=[" + logSafe(pollID) + "]");

  const std::string spoolPath = conf_->getSoapMessageSpoolPath();
  const std::string poll = getSpoolData(pollID, spoolPath);
  errLine("** Spool ** Contents of [" + logSafe(pollID) + "] = " + logSafe(poll));
  const std::string msgID = getMsgIDContent(poll);
  errLine("Spool::execPopOpr: getMsgIDContent = " + logSafe(msgID));

  std::string result = pop(msgID, false);
  if (result == noEntry_) result = putSpoolData(makeNoEntryMessage(), spoolPath);

  if (channel.write(result) < 0) {
    errLine(errorLine("Spool::execPopOpr: write failed"));
    return false;
  }
  errLine("** Spool ** WRITE To MsgDrv=[" + logSafe(result) + "]");
  return true;
}

}  // namespace Quorvane
