/*
 * Finds the operation element by walking the libxml2 tree, then reads its parameter values through
 * query paths built from the names found. The overloads taking text parse it into a ParsedEnvelope
 * and forward, so a caller with several questions can parse once and use the other overloads. The
 * root check at the end is independent of the extraction and logs nothing itself.
 */
#include "envelope/operation.h"

#include "envelope/internal/operation_element.h"
#include "envelope/internal/soap_names.h"
#include "envelope/msg_attr_handler.h"
#include "platform/log.h"

using Quorvane::internal::str;
using Quorvane::platform::errLine;

namespace {

// Compares local names only, so s:Body and Body both match, whatever their namespace. A null
// parent gives null.
xmlNode* firstChildNamed(xmlNode* parent, const char* name) {
  for (xmlNode* n = parent ? parent->children : nullptr; n; n = n->next) {
    if (str(n->name) == name) return n;
  }
  return nullptr;
}

// Starts with node itself, not its sibling, so a loop must pass p->next to move on. Null gives
// null.
xmlNode* firstElement(xmlNode* node) {
  while (node != nullptr && node->type != XML_ELEMENT_NODE) node = node->next;
  return node;
}

}  // namespace

namespace Quorvane {
namespace internal {

xmlNode* operationElement(xmlDoc* doc) {
  xmlNode* root = doc ? xmlDocGetRootElement(doc) : nullptr;
  if (root == nullptr || str(root->name) != "Envelope") return nullptr;
  xmlNode* body = firstChildNamed(root, "Body");
  return body ? firstElement(body->children) : nullptr;
}

}  // namespace internal
}  // namespace Quorvane

bool extractOperationAndParam(const std::string& envelope, std::vector<std::string>& operation,
                              std::vector<std::string>& paramNames,
                              std::vector<std::string>& paramValues, std::string* ns) {
  // The temporary lives until the call returns, and the results are copied strings, so nothing
  // refers to the freed document afterwards.
  return extractOperationAndParam(Quorvane::ParsedEnvelope(envelope), operation, paramNames,
                                  paramValues, ns);
}

bool extractOperationAndParam(const Quorvane::ParsedEnvelope& envelope,
                              std::vector<std::string>& operation,
                              std::vector<std::string>& paramNames,
                              std::vector<std::string>& paramValues, std::string* ns) {
  operation.clear();
  paramNames.clear();
  paramValues.clear();
  Quorvane::MsgAttrHandler& handler = envelope.handler();

  xmlNode* op = Quorvane::internal::operationElement(handler.document());
  // A null document ends here too, with the three lists empty and *ns untouched.
  if (op == nullptr) {
    errLine("*** ERROR: operation not exists ***");
    return false;
  }
  const std::string name = str(op->name);
  operation.push_back(name);

  // Element names hold none of the query path's separators, so they can
  // be spliced into a path as they are.
  const std::string base = "/Envelope/Body/" + name;
  if (ns != nullptr) {
    // The namespace the operation element is in (its prefix's binding or
    // the default namespace in scope), not merely the first one declared
    // near it: gSOAP declares every namespace on the Envelope.
    if (op->ns != nullptr && op->ns->href != nullptr) {
      *ns = str(op->ns->href);
    } else {
      // Only a warning: *ns keeps the caller's value and extraction goes on.
      errLine("*** WARNING: no namespace ***");
    }
  }

  // Names are collected in document order, repeats included, before any value is read.
  for (xmlNode* p = firstElement(op->children); p; p = firstElement(p->next)) {
    paramNames.push_back(str(p->name));
  }
  if (paramNames.empty()) {
    errLine("*** ERROR: params not exists ***");
    return true;
  }
  // The path carries only the name, so repeated parameters read the first one each time: items 1
  // and 2 give the values "1" and "1".
  for (const std::string& param : paramNames) {
    std::vector<std::string> value;
    // On failure the values read so far stay, so paramValues can be shorter than paramNames.
    if (handler.queryXml(base + "/" + param + "=?", value) != 0 || value.empty()) {
      errLine("*** ERROR: no param value ***");
      return false;
    }
    paramValues.push_back(value.front());
  }
  return true;
}

bool isOtherThanSoap11Envelope(const std::string& envelope) {
  return isOtherThanSoap11Envelope(Quorvane::ParsedEnvelope(envelope));
}

bool isOtherThanSoap11Envelope(const Quorvane::ParsedEnvelope& envelope) {
  xmlNode* root = envelope.document() ? xmlDocGetRootElement(envelope.document()) : nullptr;
  if (root == nullptr) return false;
  // The null test must come before href is read; a root in no namespace counts as other.
  return str(root->name) != "Envelope" || root->ns == nullptr ||
         str(root->ns->href) != Quorvane::kSoapEnvelopeUri;
}
