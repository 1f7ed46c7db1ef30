#ifndef QUORVANE_CORE_XMLQUERY_LIBXML_SETUP_H_
#define QUORVANE_CORE_XMLQUERY_LIBXML_SETUP_H_

namespace Quorvane {

// Options for every libxml2 parse of the system. Blank text nodes are
// dropped per parse (the global "keep blanks" switch is per thread in
// libxml2 2.9), no network access, and libxml2's own error printing is off
// so the log holds only whole lines of ours.
int xmlParseOptions();

// Checks once per process that the libxml2 in use is compatible with 2.5.7
// and initialises the parser. Call before any parse. Thread-safe.
void ensureLibxml();

}  // namespace Quorvane

#endif  // QUORVANE_CORE_XMLQUERY_LIBXML_SETUP_H_
