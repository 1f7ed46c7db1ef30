/*
 * Compiles a path into a chain of steps and walks a libxml2 tree with it. Each XmlQuery2 object is
 * one step: it scans a list of siblings for a node that fits its name, text and attribute
 * conditions, then passes that node's children to the next step. getValue gathers names, texts or
 * attribute values, while attach adds or changes nodes. Both give -101 when no node fits and -103
 * when a node of the right name lacks an attribute that a condition needs.
 */
#include "envelope/xml_query2.h"

#include <stdexcept>
#include <utility>

#include "core/common/constants.h"
#include "core/xmlquery/query_grammar.h"
#include "envelope/internal/xml_doc.h"
#include "platform/log.h"

namespace Quorvane {

using internal::str;
using internal::x;

namespace {

constexpr char kClass[] = "XmlQuery2";
// No quoting: "/" always ends a step and values keep their quotes.
const query_grammar::Dialect kDialect = {kClass, false};

}  // namespace

XmlQuery2::XmlQuery2(const std::string& query) {
  std::vector<query_grammar::Step> steps;
  if (!query_grammar::compileSteps(kDialect, query, &steps)) {
    throw std::runtime_error("invalid query");
  }
  // Built from the back, so that each step takes over the finished chain behind it: for /a/b/c, c
  // comes first, then b owning c, and a goes into this object.
  for (size_t i = steps.size(); i-- > 1;) {
    std::unique_ptr<XmlQuery2> step(new XmlQuery2(std::move(steps[i])));
    step->next_ = std::move(next_);
    next_ = std::move(step);
  }
  take(std::move(steps[0]));
}

XmlQuery2::XmlQuery2(query_grammar::Step&& step) { take(std::move(step)); }

void XmlQuery2::take(query_grammar::Step&& step) {
  name_token_ = std::move(step.name_token);
  target_ = step.target;
  multi_ = step.multi;
  attr_tokens_ = std::move(step.attr_tokens);
}

XmlQuery2::~XmlQuery2() {
  // Unlink iteratively so very long paths cannot exhaust the stack.
  std::unique_ptr<XmlQuery2> next = std::move(next_);
  while (next) next = std::move(next->next_);
}

bool XmlQuery2::matchesText(xmlDoc* doc, xmlNode* node) const {
  return name_token_.getValue() == internal::nodeText(doc, node);
}

int XmlQuery2::getValue(xmlDoc* doc, xmlNode* first, std::vector<std::string>& values) {
  int result = -101;
  std::string current;
  for (xmlNode* node = first; node != nullptr; node = node->next) {
    // "?" fits a node of any name and reports that name; conditions and further steps are not
    // looked at.
    if (name_token_.getName() == "?") {
      current = str(node->name);
    } else {
      if (str(node->name) != name_token_.getName()) continue;
      if (name_token_.hasValue()) {
        if (name_token_.isReport()) {
          current = internal::nodeText(doc, node);
        } else if (!matchesText(doc, node)) {
          continue;
        }
      }
      bool passed = false;
      for (const XmlQueryToken& cond : attr_tokens_) {
        xmlChar* prop = xmlGetProp(node, x(cond.getName()));
        // A missing attribute ends the whole search, while a differing value only skips this node.
        if (prop == nullptr) return -103;
        std::string attr = str(prop);
        xmlFree(prop);
        if (cond.isReport()) {
          // Replaces the element text picked up above, so the last reported attribute wins.
          current = attr;
        } else if (cond.getValue() != attr) {
          passed = true;
          break;
        }
      }
      if (passed) continue;
      if (next_) {
        if (target_) {
          platform::errLine(std::string(kWarningPrefix) + kClass +
                            "::getValue: current instance is target, but "
                            "next_ has...");
        }
        // The first fitting node decides: if the steps below fail under it, its later siblings are
        // not tried.
        return next_->getValue(doc, node->children, values);
      }
    }
    values.push_back(current);
    result = 0;
    // With multi_ set, the scan goes on and appends one value per fitting node. A later -103 can
    // then be returned with values already filled.
    if (!multi_) break;
  }
  return result;
}

namespace {

// First namespace in scope of node (its own declarations first), or null.
xmlNs* firstNamespaceInScope(xmlDoc* doc, xmlNode* node) {
  if (node == nullptr) return nullptr;
  xmlNs** list = xmlGetNsList(doc, node);
  if (list == nullptr) return nullptr;
  xmlNs* ns = list[0];
  // Only the array is the caller's to free; the namespaces in it belong to the tree.
  xmlFree(list);
  return ns;
}

const xmlChar* prefixOf(const XmlNamespace& ns) {
  // With a null prefix, xmlNewNs declares a default namespace.
  return ns.prefix.empty() ? nullptr : x(ns.prefix);
}

}  // namespace

// Returns a node that is not yet linked into the tree; insert must place or free it.
xmlNode* XmlQuery2::newElement(xmlDoc* doc, xmlNode* first, xmlNode* parent,
                               const std::string& name, bool use_ns,
                               const std::optional<XmlNamespace>& ns) const {
  xmlNode* node = xmlNewDocNode(doc, nullptr, x(name), nullptr);
  if (node == nullptr || !use_ns) return node;
  if (!ns) {
    // The new node has no ancestors yet, so the scope is read from its future parent or, failing
    // that, from the sibling it will join.
    xmlSetNs(node, firstNamespaceInScope(doc, parent != nullptr ? parent : first));
    return node;
  }
  // Without a parent there is nothing to search, and the namespace is declared on the new element.
  xmlNs* found = parent != nullptr ? xmlSearchNsByHref(doc, parent, x(ns->uri)) : nullptr;
  if (found == nullptr) found = xmlNewNs(node, x(ns->uri), prefixOf(*ns));
  xmlSetNs(node, found);
  return node;
}

// Takes over node. Position -1 puts it before first, any other value after the last sibling, and
// an empty level falls back to the parent.
int XmlQuery2::insert(xmlNode* node, xmlNode* first, xmlNode* parent, int position) {
  if (first != nullptr) {
    if (position == -1) {
      xmlAddPrevSibling(first, node);
    } else {
      xmlNode* last = first;
      while (last->next != nullptr) last = last->next;
      xmlAddNextSibling(last, node);
    }
    return 0;
  }
  if (parent != nullptr) {
    xmlAddChild(parent, node);
    return 0;
  }
  platform::errLine(std::string(kErrorPrefix) + kClass + "::attach: node and parent are NULL.");
  // The node was never linked, so no document would free it.
  xmlFreeNode(node);
  return -1;
}

int XmlQuery2::attach(xmlDoc* doc, xmlNode* first, xmlNode* parent, const std::string& value,
                      bool update, bool use_ns, const std::optional<XmlNamespace>& ns,
                      int position) {
  if (first == nullptr && parent == nullptr) {
    platform::errLine(std::string(kErrorPrefix) + kClass + "::attach: node and parent are null.");
    return -1;
  }
  if (name_token_.getName() == "?") {
    // Here the value is the name of the new element, not its text.
    xmlNode* node = newElement(doc, first, parent, value, use_ns, ns);
    return insert(node, first, parent, position);
  }
  // Creation comes before the scan, so "x=?" adds a new x even when one exists; only an update
  // goes on to look for it.
  if (name_token_.isReport() && !update) {
    xmlNode* node = newElement(doc, first, parent, name_token_.getName(), use_ns, ns);
    // Set as text: a value holding "&" or "<" must not be read as markup.
    internal::setText(node, value);
    return insert(node, first, parent, position);
  }

  int result = -101;
  for (xmlNode* node = first; node != nullptr; node = node->next) {
    if (str(node->name) != name_token_.getName()) continue;
    if (name_token_.hasValue()) {
      // Only an update gets here, since a creating call has returned above.
      if (name_token_.isReport()) {
        internal::setText(node, value);
        return 0;
      }
      if (!matchesText(doc, node)) continue;
    }
    const XmlQueryToken* to_set = nullptr;
    bool passed = false;
    for (const XmlQueryToken& cond : attr_tokens_) {
      if (cond.isReport()) {
        // The attribute to set may be missing, so it is only noted while the other conditions are
        // checked: "b,d=1,c=?" sets c on a b whose d is 1.
        to_set = &cond;
        continue;
      }
      xmlChar* prop = xmlGetProp(node, x(cond.getName()));
      if (prop == nullptr) return -103;
      bool equal = str(prop) == cond.getValue();
      xmlFree(prop);
      if (!equal) {
        passed = true;
        break;
      }
    }
    if (passed) continue;
    if (to_set != nullptr) {
      xmlNs* attr_ns = nullptr;
      if (use_ns && ns) {
        attr_ns = xmlSearchNsByHref(doc, node, x(ns->uri));
        if (attr_ns == nullptr) attr_ns = xmlNewNs(node, x(ns->uri), prefixOf(*ns));
      } else if (use_ns) {
        attr_ns = firstNamespaceInScope(doc, parent != nullptr ? parent : node);
      }
      // Replaces an attribute of the same name and namespace, so attaching c twice leaves one c
      // with the later value.
      xmlSetNsProp(node, attr_ns, x(to_set->getName()), x(value));
      return 0;
    }
    if (next_) {
      // The node goes along as parent because its child list may be empty, and the next step then
      // needs it to insert into.
      return next_->attach(doc, node->children, node, value, update, use_ns, ns, position);
    }
    // The path ends at this node with nothing to set: 0 says that it was found, and the tree is
    // unchanged.
    result = 0;
    if (!multi_) break;
  }
  return result;
}

}  // namespace Quorvane
