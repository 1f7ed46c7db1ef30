#ifndef QUORVANE_PROCSHARED_CATALOG_SSML_ATTR_HANDLER_H_
#define QUORVANE_PROCSHARED_CATALOG_SSML_ATTR_HANDLER_H_

#include <string>
#include <vector>

#include "core/keeperclient/keeper_client.h"

namespace Quorvane {

// Asks catalogKeeper (port 7108) a query path over the SSML documents, from
// its answer cache "CATALOGKEEPERSHM" first. Thread-safe; keeps nothing
// between calls.
class SSMLAttrHandler {
 public:
  SSMLAttrHandler();
  virtual ~SSMLAttrHandler();

  // 0 answered (values appended), else KeeperClient's kNotAnswered or
  // kUnreachable.
  int queryXml(const std::string& query, std::vector<std::string>& values);
  bool getShmCache(const std::string& query, std::vector<std::string>& values);
  // KeeperClient's answerGeneration and knownFailed for the catalog.
  bool answerGeneration(uint64_t* generation) const;
  bool knownFailed(const std::string& query, uint64_t generation) const;
  int connectManager();

 private:
  int port_;
  KeeperClient client_;
};

}  // namespace Quorvane

#endif  // QUORVANE_PROCSHARED_CATALOG_SSML_ATTR_HANDLER_H_
