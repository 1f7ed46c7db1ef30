#ifndef QUORVANE_ENVELOPE_XML_QUERY2_H_
#define QUORVANE_ENVELOPE_XML_QUERY2_H_

#include <libxml/tree.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/xmlquery/query_grammar.h"
#include "core/xmlquery/xml_query_token.h"

namespace Quorvane {

// A namespace to give new elements and attributes: URI and the prefix to
// declare it with when it is not in scope ("" declares a default namespace).
struct XmlNamespace {
  std::string uri;
  std::string prefix;
};

// One step of a compiled query path over an envelope, with the operations
// that change the document at the path's target step: attach (create an
// element, set a text or an attribute) and del (remove a node). It reads
// with the query path grammar of XmlQuery, except that single quotes are
// plain characters and a condition "xmlns" is an ordinary attribute.
//
// The first step owns the rest of the chain. The chain is immutable after
// construction; it belongs to the thread that built it. Its grammar is the
// one of core/xmlquery/query_grammar.h, in the unquoted dialect.
class XmlQuery2 {
 public:
  // Compiles query; a malformed path writes one line to the error stream
  // and throws std::runtime_error.
  explicit XmlQuery2(const std::string& query);
  virtual ~XmlQuery2();

  XmlQuery2(const XmlQuery2&) = delete;
  XmlQuery2& operator=(const XmlQuery2&) = delete;

  // Appends the values found, starting at the level of first. 0 when a
  // value was appended at the last step, -101 nothing matched, -103 a
  // matching element lacked a condition's attribute.
  int getValue(xmlDoc* doc, xmlNode* first, std::vector<std::string>& values);

  // Creates or sets value at the target step. parent is the parent of the
  // level of first (null at the top). With use_ns, new elements get a
  // namespace (ns, or the first one in scope of the parent when ns is
  // empty). position -1 puts a new element before the level's first node,
  // anything else after its last. 0 done, -101 no match, -103 attribute
  // missing, -1 neither node nor parent.
  int attach(xmlDoc* doc, xmlNode* first, xmlNode* parent, const std::string& value, bool update,
             bool use_ns, const std::optional<XmlNamespace>& ns, int position);

  // Removes the node at the target step (only one node, also for "??").
  // 0 done, -101 no match, -103 attribute missing.
  int del(xmlDoc* doc, xmlNode* first);

 private:
  // One compiled step, without a next step yet.
  explicit XmlQuery2(query_grammar::Step&& step);
  void take(query_grammar::Step&& step);

  bool matchesText(xmlDoc* doc, xmlNode* node) const;
  xmlNode* newElement(xmlDoc* doc, xmlNode* first, xmlNode* parent, const std::string& name,
                      bool use_ns, const std::optional<XmlNamespace>& ns) const;
  static int insert(xmlNode* node, xmlNode* first, xmlNode* parent, int position);

  std::unique_ptr<XmlQuery2> next_;
  XmlQueryToken name_token_;
  bool target_ = false;
  bool multi_ = false;
  std::vector<XmlQueryToken> attr_tokens_;
};

}  // namespace Quorvane

#endif  // QUORVANE_ENVELOPE_XML_QUERY2_H_
