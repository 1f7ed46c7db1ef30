#include "keepers/keeper_server.h"

#include <exception>
#include <stdexcept>

#include "core/channel/connection_listener.h"
#include "core/channel/map_util.h"
#include "core/channel/socket_io.h"
#include "core/common/constants.h"
#include "core/keeperclient/keeper_keywords.h"
#include "platform/log.h"
#include "platform/named_mutex_lock.h"
#include "platform/net.h"

namespace Quorvane {

KeeperDocuments::~KeeperDocuments() {}

std::string joinAnswer(const std::vector<std::string>& values) {
  std::string out;
  for (const std::string& v : values) {
    // The test is on the text, not the position: a, empty, b builds a, then a!, then a!!b, while a
    // leading empty value adds nothing and gets no separator after it.
    if (!out.empty()) out += keeper::kValueSep;
    out += v;
  }
  return out;
}

namespace {

std::string failure(const std::string& reason) {
  MapUtil reply(keeper::kItemSep, keeper::kKeyValueSep);
  reply.insert(keeper::kResult, keeper::kFailure);
  reply.insert(keeper::kRetCode, reason);
  return reply.toString();
}

}  // namespace

// documents is kept as a plain pointer and not deleted here, so the caller has to keep it alive as
// long as the server.
KeeperServer::KeeperServer(const KeeperServerConfig& config, KeeperDocuments* documents)
    : config_(config),
      documents_(documents),
      keeper_mutex_(config.mutex_name),
      cache_(config.class_name, config.semaphore_name, config.memory_name) {}

KeeperServer::~KeeperServer() {}

void KeeperServer::logError(const std::string& text) const {
  platform::errLine(std::string(kErrorPrefix) + config_.class_name + text);
}

int KeeperServer::run() {
  if (!platform::startSocketLibrary()) {
    platform::errLine("** E **: WSAStartup failed.");
    throw std::runtime_error("WSAStartup failed");
  }
  int listen_fd = -1;
  switch (platform::listenTcp(config_.port, platform::kListenBacklog, &listen_fd)) {
    case platform::ListenResult::kBindFailed:
      logError("::run: bind failed");
      return -1;
    case platform::ListenResult::kListenFailed:
      logError("::run: listen failed");
      return -1;
    case platform::ListenResult::kOk:
      break;
  }
  ConnectionListener listener(config_.class_name, ConnectionListener::Mode::kThreadOnFirstMessage,
                              [this](int sock) {
                                // Closing here also covers connectProc's early return after a
                                // failed read.
                                connectProc(sock);
                                platform::closeSocket(sock);
                              });
  listener.run(listen_fd);
  return -1;
}

void KeeperServer::connectProc(int sock) {
  std::string request;
  // Only a negative result ends this without a reply; an empty request goes on and is answered as
  // one without CMD.
  if (Quorvane::read(sock, request) < 0) {
    logError("::connectProc: read failed");
    return;
  }
  Quorvane::write(sock, handleRequest(request));
}

std::string KeeperServer::handleRequest(const std::string& request) {
  MapUtil message(keeper::kItemSep, keeper::kKeyValueSep);
  message.insertItem(request);
  if (!message.exists(keeper::kCmd)) {
    logError("::connectProc: read failed");
    return failure(std::string(keeper::kCmd) + " not found");
  }
  const std::string cmd = message[keeper::kCmd];
  if (cmd == keeper::kReloadXml) {
    if (reload() != 0) {
      logError(config_.reload_failed);
      return failure("reload failed");
    }
    MapUtil reply(keeper::kItemSep, keeper::kKeyValueSep);
    reply.insert(keeper::kResult, keeper::kSuccess);
    return reply.toString();
  }
  if (cmd == keeper::kSearch) {
    if (!message.exists(keeper::kQuery)) {
      logError("::connectProc: search query not found.");
      return failure(std::string(keeper::kQuery) + " not found");
    }
    return search(message[keeper::kQuery]);
  }
  logError("::connectProc: invalid command. cmd=[" + cmd + "]");
  return failure(std::string(keeper::kCmd) + " invalid");
}

std::string KeeperServer::search(const std::string& query) {
  // Held by RAII, so a throwing evaluation releases it. The keeper made the
  // mutex's folder at start, so a lock without limit does not fail.
  platform::NamedMutexLock hold(&keeper_mutex_);
  hold.lock();
  std::vector<std::string> values;
  try {
    documents_->evaluate(query, &values);
  } catch (const std::exception&) {
    values.clear();  // the path did not compile; its parser logged why
  }
  // A path that threw and one that found nothing end here alike. One empty value is still a value:
  // it gives an empty answer and a success reply.
  if (values.empty()) return failure("querey failed");
  std::string answer = joinAnswer(values);
  cache_.storeShm(query, answer);
  MapUtil reply(keeper::kItemSep, keeper::kKeyValueSep);
  reply.insert(keeper::kAnswer, answer);
  reply.insert(keeper::kResult, keeper::kSuccess);
  return reply.toString();
}

int KeeperServer::reload() {
  platform::NamedMutexLock hold(&keeper_mutex_);
  hold.lock();
  bool ok = false;
  // A load that throws a standard exception counts as failed, so control still reaches the
  // clearing below.
  try {
    ok = documents_->reloadDocuments();
  } catch (const std::exception&) {
    ok = false;
  }
  cache_.clearShm();
  return ok ? 0 : -1;
}

}  // namespace Quorvane
