#ifndef QUORVANE_CORE_KEEPERCLIENT_KEEPER_CLIENT_H_
#define QUORVANE_CORE_KEEPERCLIENT_KEEPER_CLIENT_H_

#include <cstdint>
#include <string>
#include <vector>

namespace Quorvane {

// What tells one keeper's clients apart: its port, its cache's semaphore and
// memory names, and the class name its log lines carry.
struct KeeperClientConfig {
  int port;
  const char* semaphore_name;
  const char* memory_name;
  const char* class_name;
};

// Client of one keeper (settingsKeeper, catalogKeeper): answers a query path
// from the keeper's shared-memory answer cache, else by one SEARCH exchange
// with the keeper over TCP. The object keeps nothing between calls; the
// process keeps the cache mapped and remembers the queries the keeper
// answered "querey failed" until it loads its documents again
// (keeper::CacheView).
//
// Thread-safe: any number of threads and processes may query at once; the
// cache is read under a shared hold of the keeper's machine-wide semaphore.
class KeeperClient {
 public:
  static constexpr int kNotAnswered = -1;
  static constexpr int kUnreachable = -2;
  explicit KeeperClient(const KeeperClientConfig& config);

  // Appends the values answering `query`. 0 when answered (the list may
  // still be empty: a keeper reply with an empty ANSWER); kNotAnswered
  // when the keeper answered that it has no answer (or it is remembered to
  // have none); kUnreachable when the keeper could not be asked (no
  // connection, a broken exchange, a reply without RESULT).
  // Throws std::runtime_error when the socket library does not start.
  int queryXml(const std::string& query, std::vector<std::string>& values) const;

  // The generation of the keeper's answers (keeper::CacheView): answers
  // stay what they are while it stays the same. False when no live keeper
  // owns the cache.
  bool answerGeneration(uint64_t* generation) const;
  // Whether the keeper answered query "querey failed" in generation (so
  // that asking again gives the same failure), rather than not at all.
  bool knownFailed(const std::string& query, uint64_t generation) const;

  // The cache lookup alone: true when the cache gave at least one value.
  bool getShmCache(const std::string& query, std::vector<std::string>& values) const;

  // A socket connected to the keeper's port on the machine's own address,
  // or -1.
  int connectManager() const;

  int port() const { return config_.port; }

 private:
  void logError(const std::string& text) const;

  KeeperClientConfig config_;
};

}  // namespace Quorvane

#endif  // QUORVANE_CORE_KEEPERCLIENT_KEEPER_CLIENT_H_
