/*
 * Forwards each catalog call unchanged to one KeeperClient, so results, return codes and threading
 * are the client's, and a handler adds no state that changes between calls.
 */
#include "procshared/catalog/ssml_attr_handler.h"

#include "core/common/ports.h"

namespace Quorvane {

namespace {
// The last string names the class in the client's log lines, such as "*** E
// ***:SSMLAttrHandler::queryXml"; tests compare that text.
const KeeperClientConfig kCatalogKeeper = {ports::kCatalogKeeper, "CATALOGKEEPERSEM",
                                           "CATALOGKEEPERSHM", "SSMLAttrHandler"};
}  // namespace

SSMLAttrHandler::SSMLAttrHandler() : port_(kCatalogKeeper.port), client_(kCatalogKeeper) {}

SSMLAttrHandler::~SSMLAttrHandler() {}

int SSMLAttrHandler::queryXml(const std::string& query, std::vector<std::string>& values) {
  return client_.queryXml(query, values);
}

bool SSMLAttrHandler::getShmCache(const std::string& query, std::vector<std::string>& values) {
  return client_.getShmCache(query, values);
}

bool SSMLAttrHandler::answerGeneration(uint64_t* generation) const {
  return client_.answerGeneration(generation);
}

bool SSMLAttrHandler::knownFailed(const std::string& query, uint64_t generation) const {
  return client_.knownFailed(query, generation);
}

int SSMLAttrHandler::connectManager() { return client_.connectManager(); }

}  // namespace Quorvane
