#include "procshared/catalog/ssml_info_func.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "core/common/constants.h"
#include "core/config/query_value.h"
#include "platform/log.h"
#include "procshared/catalog/ssml_attr_handler.h"

namespace Quorvane {
namespace SSMLInfoFunc {

namespace {

using platform::errLine;

// A namespace URI stands inside single quotes in the path, which protect
// its "/"; otherwise it must be a plain value like any spliced text.
bool isQuotableQueryValue(std::string text) {
  for (char& c : text) {
    if (c == '/') c = '_';
  }
  return isPlainQueryValue(text);
}

// What one lookup logged and the queries the keeper did not answer: a
// lookup is kept (LookupCache) only when each of those was the keeper's
// "no answer", which holds for the catalog's generation, and none a keeper
// out of reach.
struct Recording {
  std::vector<std::string> lines;
  std::vector<std::string> unanswered;
};
thread_local Recording* recording = nullptr;

void say(const std::string& line) {
  errLine(line);
  if (recording != nullptr) recording->lines.push_back(line);
}

// One query through a fresh catalog client: 0 answered, else the client's
// code.
int ask(const std::string& path, std::vector<std::string>* values) {
  SSMLAttrHandler handler;
  const int asked = handler.queryXml(path, *values);
  if (asked != 0 && recording != nullptr) recording->unanswered.push_back(path);
  return asked;
}

// A success without values counts as a failure.
bool queryValues(const std::string& path, std::vector<std::string>* values) {
  return ask(path, values) == 0 && !values->empty();
}

// Each (namespace, operation) lookup of this process with the lines it
// wrote, for as long as the catalog's generation stays the one it was
// made in. Bounded: the names come from requests.
class LookupCache {
 public:
  struct Entry {
    Lookup result = Lookup::kNotFound;
    SSMLInfo info;
    std::vector<std::string> lines;
  };

  bool find(uint64_t generation, const SSMLInfo& key, Entry* entry) {
    std::lock_guard<std::mutex> lock(mu_);
    if (generation != generation_) return false;
    auto it = entries_.find({key.getNsUri(), key.getOperationName()});
    if (it == entries_.end()) return false;
    *entry = it->second;
    return true;
  }

  void keep(uint64_t generation, Entry entry) {
    std::lock_guard<std::mutex> lock(mu_);
    if (generation != generation_ || entries_.size() >= kMaxEntries) {
      entries_.clear();
      generation_ = generation;
    }
    std::pair<std::string, std::string> key(entry.info.getNsUri(), entry.info.getOperationName());
    entries_[std::move(key)] = std::move(entry);
  }

  static LookupCache& process() {
    static LookupCache* cache = new LookupCache;  // used until the process ends
    return *cache;
  }

 private:
  static constexpr size_t kMaxEntries = 1024;
  std::mutex mu_;
  uint64_t generation_ = 0;
  std::map<std::pair<std::string, std::string>, Entry> entries_;
};

// For type "c1" and suffix "/Socket,port=?" the path is
// "/SSML/service/connection,name=c1/Socket,port=?".
std::string connectionPath(const SSMLInfo& info, const char* suffix) {
  return "/SSML/service/connection,name=" + info.getOperationType() + suffix;
}

// The line of a lookup that found nothing.
void logFailedQuery(const std::string& path) { say("*** ERROR ***query = [" + path + "]"); }

// The first value of a single-value reader's query, or false. The failure
// is logged at once, or, given `unlogged`, its path is kept there for the
// caller to log once it knows that the field was needed.
bool firstValue(const std::string& path, std::string* value,
                std::vector<std::string>* unlogged = nullptr) {
  std::vector<std::string> values;
  if (!queryValues(path, &values)) {
    if (unlogged != nullptr) {
      unlogged->push_back(path);
    } else {
      logFailedQuery(path);
    }
    return false;
  }
  say("values[0] = " + values[0]);
  *value = values[0];
  return true;
}

}  // namespace

uint32_t parseNumber(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' ||
                             text[i] == '\r' || text[i] == '\f' || text[i] == '\v')) {
    ++i;
  }
  uint64_t n = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    n = n * 10 + static_cast<uint64_t>(text[i] - '0');
    // Checked after every digit, so n is at most 4294967295 before the next step and the 64-bit
    // product cannot overflow. "4294967296" gives 0 at its last digit, while "30s" ends the loop
    // at "s" with 30.
    if (n > UINT32_MAX) return 0;
  }
  return static_cast<uint32_t>(n);
}

Lookup lookUpOperationNameAndType(SSMLInfo& info) {
  if (!isPlainQueryValue(info.getOperationName()) ||
      (!info.getNsUri().empty() && !isQuotableQueryValue(info.getNsUri()))) {
    say("*** ERROR ***:getOpNameAndType: operation [" + platform::logSafe(info.getOperationName()) +
        "] or namespace [" + platform::logSafe(info.getNsUri()) + "] not usable in a query");
    return Lookup::kNotFound;
  }
  say("===== SSMLInfoFunc::getOperationNameAndType() begin =====");
  std::string service = "/SSML/service";
  if (!info.getNsUri().empty()) service += ",nsuri='" + info.getNsUri() + "'";
  const std::string names_path = service + "/operation=??";

  std::vector<std::string> names;
  {
    const int asked = ask(names_path, &names);
    if (asked != 0) {
      say("*** ERROR ***:getOpNameAndTypequery = [" + names_path + "]");
      return asked == KeeperClient::kUnreachable ? Lookup::kUnreachable : Lookup::kNotFound;
    }
  }
  bool found = false;
  bool unreachable = false;
  size_t position = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    say("values = " + names[i] + ", " + "ssmlInfo.operationName = " + info.getOperationName());
    if (names[i] == info.getOperationName()) {
      found = true;
      position = i;
      break;
    }
  }
  say("SSMLInfoFunc::getOperationNameAndType: obtain operationType");
  if (found) {
    const std::string types_path = service + "/operation,type=??";
    std::vector<std::string> types;
    const int asked = ask(types_path, &types);
    if (asked != 0) {
      say("*** ERROR ***query = [" + types_path + "]");
      found = false;
      unreachable = asked == KeeperClient::kUnreachable;
    } else if (position >= types.size()) {
      found = false;
    } else {
      info.setOperationType(types[position]);
      say("values1[operationNum] = " + types[position]);
    }
  }
  say("===== SSMLInfoFunc::getOperationNameAndType() end   =====");
  if (found) return Lookup::kFound;
  return unreachable ? Lookup::kUnreachable : Lookup::kNotFound;
}

bool getOperationNameAndType(SSMLInfo& info) {
  return lookUpOperationNameAndType(info) == Lookup::kFound;
}

void querySyncTTL(SSMLInfo& info) {
  std::string v;
  // The setter runs on failure too, so a reused SSMLInfo does not keep the TTL of an earlier
  // lookup.
  info.setSyncTTL(firstValue(connectionPath(info, "/synchronizedTTL=?"), &v) ? parseNumber(v) : 0);
}

void queryAsyncTTL(SSMLInfo& info) {
  std::string v;
  info.setAsyncTTL(firstValue(connectionPath(info, "/asynchronizedTTL=?"), &v) ? parseNumber(v)
                                                                               : 0);
}

namespace {

void readHostname(SSMLInfo& info, std::vector<std::string>* unlogged) {
  std::string v;
  info.setHostname(firstValue(connectionPath(info, "/Socket,hostname=?"), &v, unlogged) ? v : "");
}

void readPort(SSMLInfo& info, std::vector<std::string>* unlogged) {
  std::string v;
  info.setPort(firstValue(connectionPath(info, "/Socket,port=?"), &v, unlogged) ? parseNumber(v)
                                                                                : 0);
}

void readExecProg(SSMLInfo& info, std::vector<std::string>* unlogged) {
  std::string v;
  info.setExecProg(firstValue(connectionPath(info, "/StdIO/exec,prog=?"), &v, unlogged) ? v : "");
}

}  // namespace

void queryConnectionMethod(SSMLInfo& info) {
  const std::string path = connectionPath(info, "/??");
  std::vector<std::string> names;
  if (!queryValues(path, &names)) {
    logFailedQuery(path);
    info.setConnectionMethod("");
    return;
  }
  static const char* const kMethods[] = {"Socket", "StdIO", "FIFO", "IPC", "Module", "COM"};
  // The names examined make one line, written at once: written piece by
  // piece, other threads' lines would land inside it.
  std::string line;
  for (const std::string& name : names) {
    line += "values = " + name + ", ";
    for (const char* method : kMethods) {
      if (name == method) {
        info.setConnectionMethod(name);
        say(line);
        return;
      }
    }
  }
  say(line);
}

bool getSSMLInfo(SSMLInfo& info) { return lookUpSSMLInfo(info) == Lookup::kFound; }

namespace {

// Every query of one lookup, logged as it goes.
Lookup lookUp(SSMLInfo& info) {
  const Lookup operation = lookUpOperationNameAndType(info);
  if (operation != Lookup::kFound) return operation;
  const std::string p = "SSMLInfoFunc::getSSMLInfo:";
  querySyncTTL(info);
  say(p + "ssmlInfo.getSyncTTL() = " + std::to_string(info.getSyncTTL()));
  queryAsyncTTL(info);
  say(p + "ssmlInfo.getAsyncTTL() = " + std::to_string(info.getAsyncTTL()));
  // A StdIO service has no host or port and a Socket service no program:
  // those lookups failing is no fault, so their lines wait for the method.
  std::vector<std::string> socket_failures, stdio_failures;
  readHostname(info, &socket_failures);
  say(p + "ssmlInfo.getHostname() = " + info.getHostname());
  readPort(info, &socket_failures);
  say(p + "ssmlInfo.getPort() = " + std::to_string(info.getPort()));
  readExecProg(info, &stdio_failures);
  say(p + "ssmlInfo.getExecProg() = " + info.getExecProg());
  queryConnectionMethod(info);
  say(p + "ssmlInfo.getConnectionMethod() = " + info.getConnectionMethod());
  const std::string& method = info.getConnectionMethod();
  if (method != kConnStdIO) {
    for (const std::string& path : socket_failures) logFailedQuery(path);
  }
  if (method != kConnSocket) {
    for (const std::string& path : stdio_failures) logFailedQuery(path);
  }
  return Lookup::kFound;
}

}  // namespace

Lookup lookUpSSMLInfo(SSMLInfo& info) {
  SSMLAttrHandler catalog;
  uint64_t generation = 0;
  if (!catalog.answerGeneration(&generation)) return lookUp(info);  // no live keeper
  LookupCache& cache = LookupCache::process();
  LookupCache::Entry entry;
  if (cache.find(generation, info, &entry)) {
    for (const std::string& line : entry.lines) errLine(line);
    info = entry.info;
    return entry.result;
  }
  Recording made;
  recording = &made;
  const Lookup result = lookUp(info);
  recording = nullptr;
  if (result == Lookup::kUnreachable) return result;
  uint64_t after = 0;
  if (!catalog.answerGeneration(&after) || after != generation) return result;
  for (const std::string& query : made.unanswered) {
    if (!catalog.knownFailed(query, generation)) return result;  // not asked: out of reach
  }
  entry.result = result;
  entry.info = info;
  entry.lines = std::move(made.lines);
  cache.keep(generation, std::move(entry));
  return result;
}

bool hasCallableConnection(const SSMLInfo& info) {
  return info.getConnectionMethod() == kConnStdIO || info.getConnectionMethod() == kConnSocket;
}

}  // namespace SSMLInfoFunc
}  // namespace Quorvane
