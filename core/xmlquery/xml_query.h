#ifndef QUORVANE_CORE_XMLQUERY_XML_QUERY_H_
#define QUORVANE_CORE_XMLQUERY_XML_QUERY_H_

#include <libxml/tree.h>

#include <memory>
#include <string>
#include <vector>

#include "core/xmlquery/query_grammar.h"
#include "core/xmlquery/xml_query_token.h"

namespace Quorvane {

// One step of a compiled query path ("/server_conf/log/path=?"); the first
// step owns the rest of the chain. Steps are separated by "/", "," starts
// attribute conditions, "=" a value, "?"/"??" ask for one or all values and
// "'" protects "/" inside a value. Only the first matching element of a
// level is descended into.
//
// Internal to the binaries that compile it in (hidden symbols). A chain is
// immutable after construction: several threads may evaluate it at once
// over a document nobody changes meanwhile.
class XmlQuery {
 public:
  // Compiles query; writes one error line and throws std::runtime_error
  // when it is malformed.
  explicit XmlQuery(const std::string& query);
  ~XmlQuery();
  XmlQuery(const XmlQuery&) = delete;
  XmlQuery& operator=(const XmlQuery&) = delete;

  // Evaluates the chain over the level that starts at first (the root
  // element for a whole path), appending to values. Returns 0 when a value
  // was found, -101 when nothing matched, -103 when a matching element
  // lacked an attribute that a condition names. Never throws.
  int getValue(xmlDocPtr document, xmlNodePtr first, std::vector<std::string>& values) const;

  // Whether the first target step ("?" marker) asks for all values ("??").
  // False, with a warning line, when no step is a target.
  bool isMulti() const;

 private:
  // One compiled step, without a next step yet.
  explicit XmlQuery(query_grammar::Step&& step);
  void take(query_grammar::Step&& step);

  std::unique_ptr<XmlQuery> next_;
  XmlQueryToken nameToken;
  bool target = false;
  bool multi = false;
  std::vector<XmlQueryToken> attrTokens;
};

}  // namespace Quorvane

#endif  // QUORVANE_CORE_XMLQUERY_XML_QUERY_H_
