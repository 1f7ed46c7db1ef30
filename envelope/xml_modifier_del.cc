// XmlModifier's delete operation; compiled with xml_query2_del.cc wherever
// envelopes are edited by deletion (envkit, frontHub).

#include "envelope/xml_modifier.h"

namespace Quorvane {

int XmlModifier::del(const std::string& path) {
  XmlQuery2 query(path);
  return query.del(doc_.get(), root());
}

}  // namespace Quorvane
