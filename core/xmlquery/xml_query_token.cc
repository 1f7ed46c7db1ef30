/*
 * Stores a token's value: setValue() trims quotes and passes the rest to setRawValue(), which sets
 * text and flag together.
 */
#include "core/xmlquery/xml_query_token.h"

namespace Quorvane {

void XmlQueryToken::setValue(const std::string& text) {
  std::string v = text;
  if (!v.empty() && v.front() == '\'') v.erase(0, 1);
  // A lone quote is already gone here, hence the second check for empty.
  if (!v.empty() && v.back() == '\'') v.pop_back();
  setRawValue(v);
}

void XmlQueryToken::setRawValue(const std::string& text) {
  value_ = text;
  has_value_ = true;
}

}  // namespace Quorvane
