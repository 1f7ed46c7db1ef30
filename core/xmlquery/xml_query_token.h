#ifndef QUORVANE_CORE_XMLQUERY_XML_QUERY_TOKEN_H_
#define QUORVANE_CORE_XMLQUERY_XML_QUERY_TOKEN_H_

#include <string>

namespace Quorvane {

// One token of a query path step: an element or attribute name with an
// optional value. The value "?" asks for the element text or attribute to
// be reported; any other value must match exactly. Shared by XmlQuery and
// XmlQuery2. A plain value type; not thread-safe for concurrent mutation.
class XmlQueryToken {
 public:
  XmlQueryToken() = default;
  explicit XmlQueryToken(const std::string& name) : name_(name) {}

  const std::string& getName() const { return name_; }
  void setName(const std::string& name) { name_ = name; }

  bool hasValue() const { return has_value_; }
  // The value, or "" when the token has none.
  std::string getValue() const { return has_value_ ? value_ : std::string(); }
  // Stores text after dropping at most one leading and one trailing "'".
  void setValue(const std::string& text);
  // Stores text exactly as given (the unquoted dialect).
  void setRawValue(const std::string& text);
  // Whether the value is the report marker "?".
  bool isReport() const { return has_value_ && value_ == "?"; }

 private:
  std::string name_;
  std::string value_;
  bool has_value_ = false;
};

}  // namespace Quorvane

#endif  // QUORVANE_CORE_XMLQUERY_XML_QUERY_TOKEN_H_
