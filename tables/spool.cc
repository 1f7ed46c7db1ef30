#include "tables/spool.h"

#include <mutex>
#include <vector>

#include "core/common/constants.h"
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

platform::ObjectNameCounter spoolMutexNames("Spool");

using platform::errLine;
using platform::outLine;

std::string errorLine(const std::string& text) { return std::string(kErrorPrefix) + text; }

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
  const bool opened = mapFile_->readLines([this](const std::string& line, size_t number) {
    std::vector<std::string> fields;
    if (!splitTableLine(line, 2, &fields)) {
      errLine(std::string(kWarningPrefix) + kClassName + "::Spool: line " +
              std::to_string(number) + " of " + mapFilePath_ + " passed over (no TAB)");
      return;
    }
    outLine("init: " + fields[0] + ", " + fields[1]);
    spoolMap_.emplace(fields[0], fields[1]);
  });
  if (!opened) outLine("Create map file");
}

size_t Spool::size() {
  std::lock_guard<TableLock> hold(*mutex_);
  return spoolMap_.size();
}

int Spool::push(const std::string& msgID, const std::string& spoolID) {
  std::lock_guard<TableLock> hold(*mutex_);
  // A multimap inserts after the entries of an equal key.
  spoolMap_.emplace(msgID, spoolID);
  outLine("map size = " + std::to_string(spoolMap_.size()));
  if (writeMapFileLocked() != 0) {
    outLine("Map file write error");
    return 2;
  }
  return 0;
}

std::string Spool::pop(const std::string& msgID, bool keep) {
  std::string result = noEntry_;
  std::lock_guard<TableLock> hold(*mutex_);
  auto first = spoolMap_.lower_bound(msgID);
  if (first != spoolMap_.end() && first->first == msgID) {
    result = first->second;
    outLine("Poped FileID = " + result);
    if (!keep) spoolMap_.erase(first);
  }
  outLine("map size = " + std::to_string(spoolMap_.size()));
  if (writeMapFileLocked() != 0) outLine("Map file write error");
  return result;
}

int Spool::writeMapFile() {
  std::lock_guard<TableLock> hold(*mutex_);
  return writeMapFileLocked();
}

int Spool::writeMapFileLocked() {
  std::vector<std::string> lines;
  lines.reserve(spoolMap_.size());
  for (const auto& entry : spoolMap_) lines.push_back(joinTableFields({entry.first, entry.second}));
  switch (mapFile_->rewrite(lines)) {
    case TableFile::WriteResult::kWritten:
      return 0;
    case TableFile::WriteResult::kOpenFailed:
      outLine("Map_file output open error");
      return 1;
    case TableFile::WriteResult::kWriteFailed:
      errLine(errorLine(std::string(kClassName) + "::writeMapFile: write failed"));
      return 1;
  }
  return 1;
}

bool Spool::execPushOpr(ChannelDescriptor& channel) {
  errLine("Spool::execPushOpr()");
  std::string spoolID;
  // A peer that closes without sending an id has pushed nothing.
  if (channel.read(spoolID) <= 0) {
    errLine(errorLine("Spool::execPushOpr: read failed"));
    return false;
  }
  errLine("** Spool ** READ From SrvDrv=[" + spoolID + "]");

  const std::string answer = getSpoolData(spoolID, conf_->getSoapMessageSpoolPath());
  const std::string msgID = getMsgIDContent(answer);
  if (push(msgID, spoolID) != 0) errLine("Spool::execPushOpr(): Spool push error");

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
  errLine("** Spool ** READ From MsgDrv=[" + pollID + "]");

  const std::string spoolPath = conf_->getSoapMessageSpoolPath();
  const std::string poll = getSpoolData(pollID, spoolPath);
  errLine("** Spool ** Contents of [" + pollID + "] = " + poll);
  const std::string msgID = getMsgIDContent(poll);
  errLine("Spool::execPopOpr: getMsgIDContent = " + msgID);

  std::string result = pop(msgID, false);
  if (result == noEntry_) result = putSpoolData(makeNoEntryMessage(), spoolPath);

  if (channel.write(result) < 0) {
    errLine(errorLine("Spool::execPopOpr: write failed"));
    return false;
  }
  errLine("** Spool ** WRITE To MsgDrv=[" + result + "]");
  return true;
}

}  // namespace Quorvane
