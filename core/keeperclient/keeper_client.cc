#include "core/keeperclient/keeper_client.h"

#include <stdexcept>

#include "core/channel/map_util.h"
#include "core/channel/socket_io.h"
#include "core/common/constants.h"
#include "core/keeperclient/cache_owner.h"
#include "core/keeperclient/cache_text.h"
#include "core/keeperclient/cache_view.h"
#include "core/keeperclient/keeper_keywords.h"
#include "platform/log.h"
#include "platform/named_object.h"
#include "platform/net.h"
#include "platform/unique_fd.h"

namespace Quorvane {

namespace {

// A keeper's reply is read until it closes the connection: a "??" answer
// can exceed one 4,096-byte receive. Bounded by what the cache could hold.
constexpr size_t kMaxReply = keeper::kCacheSize + 4096;

}  // namespace

KeeperClient::KeeperClient(const KeeperClientConfig& config) : config_(config) {}

void KeeperClient::logError(const std::string& text) const {
  platform::errLine(std::string(kErrorPrefix) + config_.class_name + text);
}

int KeeperClient::queryXml(const std::string& query, std::vector<std::string>& values) const {
  if (getShmCache(query, values)) return 0;
  keeper::CacheView* view = keeper::CacheView::of(config_.semaphore_name, config_.memory_name);
  // A failed answer is not cached by the keeper; asking again would only
  // bring the same failure until the keeper loads its documents again.
  uint64_t generation = 0;
  const bool have_generation = view->generation(&generation);
  if (have_generation && view->knownFailed(query, generation)) return kNotAnswered;

  platform::UniqueFd sock(connectManager());
  if (!sock.valid()) {
    logError("::queryXml: connect manager failed.");
    return kUnreachable;
  }
  MapUtil request(keeper::kItemSep, keeper::kKeyValueSep);
  request.insert(keeper::kCmd, keeper::kSearch);
  request.insert(keeper::kQuery, query);
  if (Quorvane::write(sock.get(), request.toString()) < 0) {
    logError("::queryXml: write to manager failed.");
    return kUnreachable;
  }
  std::string reply_text;
  if (!platform::recvUntilClose(sock.get(), &reply_text, kMaxReply)) {
    logError("::queryXml: read from manager failed.");
    return kUnreachable;
  }
  sock.reset();

  // A receive stops at a NUL as a keeper message does.
  size_t nul = reply_text.find('\0');
  if (nul != std::string::npos) reply_text.resize(nul);
  MapUtil reply(keeper::kItemSep, keeper::kKeyValueSep);
  reply.insertItem(reply_text);
  // A keeper killed mid-reply leaves no RESULT: it was not answered.
  if (!reply.exists(keeper::kResult)) return kUnreachable;
  if (reply[keeper::kResult] != keeper::kSuccess) {
    if (have_generation && reply.exists(keeper::kRetCode) &&
        reply[keeper::kRetCode] == "querey failed")
      view->noteFailed(query, generation);
    return kNotAnswered;
  }
  keeper::splitAnswer(reply[keeper::kAnswer], &values);
  return 0;
}

bool KeeperClient::answerGeneration(uint64_t* generation) const {
  return keeper::CacheView::of(config_.semaphore_name, config_.memory_name)->generation(generation);
}

bool KeeperClient::knownFailed(const std::string& query, uint64_t generation) const {
  return keeper::CacheView::of(config_.semaphore_name, config_.memory_name)
      ->knownFailed(query, generation);
}

bool KeeperClient::getShmCache(const std::string& query, std::vector<std::string>& values) const {
  keeper::CacheView* view = keeper::CacheView::of(config_.semaphore_name, config_.memory_name);
  switch (view->lookup(query, &values)) {
    case keeper::CacheView::kFound:
      return true;
    case keeper::CacheView::kNoMemory:
      logError("::getShmCache: open shmMap failed.");
      return false;
    case keeper::CacheView::kNoMapping:
      logError("::getShmCache: open shm mapview failed.");
      return false;
    default:
      return false;
  }
}

int KeeperClient::connectManager() const {
  if (!platform::startSocketLibrary()) {
    platform::errLine("** E **: WSAStartup failed.");
    throw std::runtime_error("WSAStartup failed");
  }
  if (platform::ownHostName().empty()) {
    logError("::connectManager gethostname failed");
    return -1;
  }
  // A name that does not resolve counts as a failed connect.
  int sock = platform::connectOwnHost(config_.port);
  if (sock < 0) {
    logError("::connectManager connect failed");
    return -1;
  }
  return sock;
}

}  // namespace Quorvane
