#ifndef QUORVANE_KEEPERS_KEEPER_SERVER_H_
#define QUORVANE_KEEPERS_KEEPER_SERVER_H_

#include <mutex>
#include <string>
#include <vector>

#include "keepers/answer_cache.h"
#include "platform/named_object.h"

namespace Quorvane {

// The documents one keeper answers over (server.conf, the SSML files).
// Called only under the keeper mutex.
class KeeperDocuments {
 public:
  virtual ~KeeperDocuments();
  // Appends the values of query path `query`; throws when it does not
  // compile.
  virtual void evaluate(const std::string& query, std::vector<std::string>* values) = 0;
  // Loads the documents again; false when the load failed.
  virtual bool reloadDocuments() = 0;
};

struct KeeperServerConfig {
  std::string class_name;      // "SettingsKeeper", "CatalogKeeper"
  int port;                    // 7109, 7108
  std::string mutex_name;      // "...KEEPERMTX"
  std::string semaphore_name;  // "...KEEPERSEM"
  std::string memory_name;     // "...KEEPERSHM"
  std::string reload_failed;   // log text of a failed RELOAD_XML
};

// The server both keepers share: a listener (all interfaces, backlog
// platform::kListenBacklog, a ConnectionListener: one detached thread per
// connection once it has spoken, local peers only) that reads one keeper request per connection,
// answers SEARCH over its documents (filling the answer cache) and RELOAD_XML (emptying it), writes
// one reply and closes.
//
// Thread-safe: searches and reloads are serialised by the keeper mutex
// (one named mutex, which also excludes this process's threads); lock order keeper mutex,
// then cache semaphore.
class KeeperServer {
 public:
  KeeperServer(const KeeperServerConfig& config, KeeperDocuments* documents);
  ~KeeperServer();
  KeeperServer(const KeeperServer&) = delete;
  KeeperServer& operator=(const KeeperServer&) = delete;

  // Creates the answer cache: 0, or -1 (logged).
  int createShm() { return cache_.createShm(); }

  // Listens and serves; returns -1 only when bind or listen fails. Throws
  // std::runtime_error when the socket library does not start.
  int run();

  // The reply to one request text (the dispatch of one connection).
  std::string handleRequest(const std::string& request);
  // Evaluates a query path; the whole reply text.
  std::string search(const std::string& query);
  // Reloads the documents and empties the cache: 0, or -1 when the load
  // failed (the cache is emptied either way).
  int reload();

  AnswerCache& cache() { return cache_; }
  const KeeperServerConfig& config() const { return config_; }

 private:
  void connectProc(int sock);
  void logError(const std::string& text) const;

  KeeperServerConfig config_;
  KeeperDocuments* documents_;
  // The keeper mutex: excludes this keeper's threads and other processes.
  platform::NamedMutex keeper_mutex_;
  AnswerCache cache_;
};

// Joins values with "!": a "!" goes before a value only when the text built
// so far is not empty.
std::string joinAnswer(const std::vector<std::string>& values);

}  // namespace Quorvane

#endif  // QUORVANE_KEEPERS_KEEPER_SERVER_H_
