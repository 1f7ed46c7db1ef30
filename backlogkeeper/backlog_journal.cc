#include "backlogkeeper/backlog_journal.h"

#include <errno.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <utility>

#include "platform/file_util.h"
#include "platform/log.h"

namespace Quorvane {

namespace {

// Both kinds of record count, so 2048 ids accepted and completed since the last rewrite reach it.
const uint64_t kCompactAfter = 4096;

// The highest number a record may carry. No run comes near it, so a record
// at or beyond it is damaged; keeping it would make the next number wrap to
// 0 and reuse numbers of held records.
const uint64_t kMaxSeq = UINT64_MAX - 1;

bool parseSeq(const std::string& text, uint64_t* seq) {
  // UINT64_MAX has 20 digits. Twenty nines pass this length test too and are caught below by
  // ERANGE.
  if (text.empty() || text.size() > 20) return false;
  for (char c : text) {
    // strtoull would also take leading blanks and a sign, and would turn "-1" into UINT64_MAX.
    if (c < '0' || c > '9') return false;
  }
  // strtoull does not clear errno, so an old ERANGE would reject a good number.
  errno = 0;
  const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
  if (errno == ERANGE || value > kMaxSeq) return false;
  *seq = value;
  return true;
}

}  // namespace

BacklogJournal::BacklogJournal() : next_seq_(1), records_since_compaction_(0) {}

BacklogJournal::~BacklogJournal() = default;

bool BacklogJournal::isAcceptableId(const std::string& id) {
  if (id.empty() || id.size() > 255 || id == "." || id == "..") return false;
  for (unsigned char c : id) {
    // The id is a blank-separated field of a one-line record, so a blank or line feed inside it
    // would cut it short on loading.
    if (c <= ' ' || c == 0x7f || c == '/' || c == '\\') return false;
  }
  return true;
}

bool BacklogJournal::open(const std::string& path, std::map<uint64_t, std::string>* pending) {
  path_ = path;
  pending->clear();
  // Owner only, also a journal an earlier run left wider: its ids name
  // other clients' requests.
  platform::narrowToOwner(path);
  std::string text;
  bool missing = false;
  if (!platform::readWholeFile(path, &text, &missing)) {
    platform::errLine("BacklogJournal::open: cannot read " + path);
    return false;
  }
  uint64_t highest = 0;
  std::string::size_type start = 0;
  for (;;) {
    std::string::size_type end = text.find('\n', start);
    if (end == std::string::npos) break;  // a torn last record
    std::istringstream line(text.substr(start, end - start));
    start = end + 1;
    std::string kind, seqText, id;
    line >> kind >> seqText;
    uint64_t seq = 0;
    if (!parseSeq(seqText, &seq)) continue;
    if (seq > highest) highest = seq;
    if (kind == "A") {
      line >> id;
      if (isAcceptableId(id)) (*pending)[seq] = id;
    } else if (kind == "D") {
      pending->erase(seq);
    }
  }
  next_seq_ = highest + 1;
  return rewrite(*pending);
}

bool BacklogJournal::rewrite(const std::map<uint64_t, std::string>& pending) {
  std::string text;
  for (const auto& entry : pending) {
    text += "A " + std::to_string(entry.first) + " " + entry.second + "\n";
  }
  const std::string temp = path_ + ".tmp";
  switch (platform::replaceFile(path_, text, 0600, temp, platform::ReplacedMode::kFresh)) {
    case platform::ReplaceResult::kReplaced:
      break;
    case platform::ReplaceResult::kCreateFailed:
      platform::errLine("BacklogJournal: cannot create " + temp);
      return false;
    case platform::ReplaceResult::kWriteFailed:
      platform::errLine("BacklogJournal: cannot write " + path_);
      return false;
  }
  platform::UniqueFd append_fd = platform::openFile(path_, platform::OpenMode::kAppend);
  if (!append_fd.valid()) {
    platform::errLine("BacklogJournal: cannot open " + path_);
    return false;
  }
  fd_ = std::move(append_fd);
  records_since_compaction_ = 0;
  return true;
}

bool BacklogJournal::writeRecord(const std::string& record) {
  if (!fd_.valid()) return false;
  if (!platform::writeAll(fd_.get(), record) || !platform::syncData(fd_.get())) {
    platform::errLine("BacklogJournal: write failed: " + std::string(std::strerror(errno)));
    return false;
  }
  ++records_since_compaction_;
  return true;
}

bool BacklogJournal::append(const std::string& id, uint64_t* seq) {
  if (!isAcceptableId(id)) return false;
  if (next_seq_ > kMaxSeq) {
    platform::errLine("BacklogJournal: no sequence number left in " + path_);
    return false;
  }
  uint64_t mine = next_seq_;
  if (!writeRecord("A " + std::to_string(mine) + " " + id + "\n")) return false;
  ++next_seq_;
  *seq = mine;
  return true;
}

bool BacklogJournal::markDone(uint64_t seq, const std::map<uint64_t, std::string>& pending) {
  if (!writeRecord("D " + std::to_string(seq) + "\n")) return false;
  // pending must already lack seq: the rewrite drops the "D" record just written, and an id still
  // in the map would come back on loading.
  if (records_since_compaction_ >= kCompactAfter) rewrite(pending);
  return true;
}

}  // namespace Quorvane
