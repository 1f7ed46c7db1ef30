/*
 * Holds the shared libxml2 parse flags and the one-time parser setup; call_once makes concurrent
 * first callers wait until it finishes.
 */
#include "core/xmlquery/libxml_setup.h"

#include <libxml/parser.h>
#include <libxml/xmlversion.h>

#include <mutex>

namespace Quorvane {

int xmlParseOptions() {
  return XML_PARSE_NOBLANKS | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
}

void ensureLibxml() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlCheckVersion(20507);
    xmlInitParser();
  });
}

}  // namespace Quorvane
