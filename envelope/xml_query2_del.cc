// The delete operation, in a source of its own so that frontHub, which only
// deletes, compiles it in together with the rest of XmlQuery2.

#include "core/common/constants.h"
#include "envelope/internal/xml_doc.h"
#include "envelope/xml_query2.h"
#include "platform/log.h"

namespace Quorvane {

using internal::str;
using internal::x;

int XmlQuery2::del(xmlDoc* doc, xmlNode* first) {
  for (xmlNode* node = first; node != nullptr; node = node->next) {
    if (name_token_.getName() == "?") {
      xmlUnlinkNode(node);
      xmlFreeNode(node);
      return 0;
    }
    if (str(node->name) != name_token_.getName()) continue;
    if (name_token_.hasValue() && !name_token_.isReport() && !matchesText(doc, node)) {
      continue;
    }
    bool passed = false;
    for (const XmlQueryToken& cond : attr_tokens_) {
      xmlChar* prop = xmlGetProp(node, x(cond.getName()));
      if (prop == nullptr) return -103;
      bool equal = str(prop) == cond.getValue();
      xmlFree(prop);
      if (!cond.isReport() && !equal) {
        passed = true;
        break;
      }
    }
    if (passed) continue;
    if (!target_) {
      return next_ ? next_->del(doc, node->children) : 0;
    }
    xmlUnlinkNode(node);
    int result = 0;
    if (next_) {
      platform::errLine(std::string(kWarningPrefix) +
                        "XmlQuery2::del: current instance is target, but "
                        "next_ has...");
      // The walk goes on below the unlinked element; it is freed only after.
      result = next_->del(doc, node->children);
    }
    xmlFreeNode(node);
    return result;
  }
  return -101;
}

}  // namespace Quorvane
