/*
 * Compiles a query path into a linked chain of steps and evaluates it over a libxml2 tree. The
 * constructor lets query_grammar split and parse the text, then links one object per step.
 * getValue filters the siblings of one level and hands the children of the first match to the next
 * step, and the step where the walk ends appends the results.
 */
#include "core/xmlquery/xml_query.h"

#include <string.h>

#include <stdexcept>

#include "core/common/constants.h"
#include "core/xmlquery/query_grammar.h"
#include "platform/log.h"

namespace Quorvane {

namespace {

const char kClassName[] = "XmlQuery";
const query_grammar::Dialect kDialect = {kClassName, true};

std::string nodeName(xmlNodePtr node) {
  return node->name != nullptr ? reinterpret_cast<const char*>(node->name) : "";
}

// The concatenated direct text children, entity references replaced.
std::string elementText(xmlDocPtr document, xmlNodePtr node) {
  xmlChar* text = xmlNodeListGetString(document, node->children, 1);
  if (text == nullptr) return "";
  std::string result(reinterpret_cast<const char*>(text));
  xmlFree(text);
  return result;
}

// The attribute's value, or the first in-scope namespace URI for "xmlns".
bool attributeValue(xmlDocPtr document, xmlNodePtr node, const std::string& name,
                    std::string* value) {
  if (name == "xmlns") {
    // xmlGetNsList returns an allocated, null-ended array whose entries belong to the document, so
    // only the array is freed. The name "xmlns" needs this path because libxml2 does not keep
    // namespace declarations as attributes.
    xmlNsPtr* list = xmlGetNsList(document, node);
    if (list == nullptr) return false;
    bool found = list[0] != nullptr && list[0]->href != nullptr;
    if (found) *value = reinterpret_cast<const char*>(list[0]->href);
    xmlFree(list);
    return found;
  }
  if (node->type != XML_ELEMENT_NODE) return false;
  xmlChar* prop = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name.c_str()));
  if (prop == nullptr) return false;
  *value = reinterpret_cast<const char*>(prop);
  xmlFree(prop);
  return true;
}

}  // namespace

XmlQuery::XmlQuery(const std::string& query) {
  std::vector<query_grammar::Step> steps;
  if (!query_grammar::compileSteps(kDialect, query, &steps)) {
    throw std::runtime_error("XmlQuery: invalid query");
  }
  // Linking runs from the back so that each step takes over the chain built so far: of three
  // steps, 2 and then 1 are linked, and step 0 becomes this object. A successful compile yields at
  // least one step, so steps[0] exists.
  for (size_t i = steps.size(); i-- > 1;) {
    std::unique_ptr<XmlQuery> step(new XmlQuery(std::move(steps[i])));
    step->next_ = std::move(next_);
    next_ = std::move(step);
  }
  take(std::move(steps[0]));
}

XmlQuery::XmlQuery(query_grammar::Step&& step) { take(std::move(step)); }

void XmlQuery::take(query_grammar::Step&& step) {
  nameToken = std::move(step.name_token);
  target = step.target;
  multi = step.multi;
  attrTokens = std::move(step.attr_tokens);
}

XmlQuery::~XmlQuery() {
  // Unlink iteratively so very long paths cannot exhaust the stack.
  std::unique_ptr<XmlQuery> next = std::move(next_);
  while (next) next = std::move(next->next_);
}

int XmlQuery::getValue(xmlDocPtr document, xmlNodePtr first,
                       std::vector<std::string>& values) const {
  int result = -101;
  std::string current;
  const std::string& name = nameToken.getName();
  for (xmlNodePtr node = first; node != nullptr; node = node->next) {
    // A "?" name accepts a node of any type, text nodes included, and skips the conditions and the
    // next step.
    if (name == "?") {
      current = nodeName(node);
    } else {
      if (node->name == nullptr ||
          strcmp(reinterpret_cast<const char*>(node->name), name.c_str()) != 0) {
        continue;
      }
      if (nameToken.hasValue()) {
        std::string text = elementText(document, node);
        if (nameToken.isReport()) {
          current = text;
        } else if (text != nameToken.getValue()) {
          continue;
        }
      }
      bool passed = true;
      for (const XmlQueryToken& attr : attrTokens) {
        std::string value;
        // A missing attribute ends the whole evaluation, not just this node; values appended for
        // earlier siblings stay in the vector.
        if (!attributeValue(document, node, attr.getName(), &value)) return -103;
        if (attr.isReport()) {
          // This replaces a text reported above, so when both are asked for, the attribute's value
          // is the result.
          current = value;
        } else if (value != attr.getValue()) {
          passed = false;
          break;
        }
      }
      if (!passed) continue;
      if (next_) {
        if (target) {
          platform::errLine(std::string(kWarningPrefix) + kClassName +
                            "::getValue: current instance is target, but next_ has...");
        }
        // There is no way back to later siblings: if the first "a" has no "b" but the second has
        // one, "/a/b=?" gives -101.
        return next_->getValue(document, node->children, values);
      }
    }
    values.push_back(current);
    result = 0;
    if (!multi) break;
  }
  return result;
}

bool XmlQuery::isMulti() const {
  for (const XmlQuery* step = this; step != nullptr; step = step->next_.get()) {
    if (step->target) return step->multi;
  }
  platform::errLine(std::string(kWarningPrefix) + kClassName + "::isMulti: target not found.");
  return false;
}

}  // namespace Quorvane
