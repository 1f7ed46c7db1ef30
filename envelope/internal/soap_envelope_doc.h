#ifndef QUORVANE_ENVELOPE_INTERNAL_SOAP_ENVELOPE_DOC_H_
#define QUORVANE_ENVELOPE_INTERNAL_SOAP_ENVELOPE_DOC_H_

#include <libxml/tree.h>

#include "envelope/internal/xml_doc.h"

namespace Quorvane {
namespace internal {

// Builds the skeleton shared by fault envelopes and receipts: a new document
// whose root SOAP-ENV:Envelope declares the SOAP 1.1 namespace and carries
// encodingStyle. With a header, an empty SOAP-ENV:Header comes first and is
// returned in *header. Returns the empty SOAP-ENV:Body.
xmlNode* newSoapEnvelope(internal::DocPtr* doc, xmlNode** header = nullptr);

}  // namespace internal
}  // namespace Quorvane

#endif  // QUORVANE_ENVELOPE_INTERNAL_SOAP_ENVELOPE_DOC_H_
