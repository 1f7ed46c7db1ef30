/*
 * Builds the skeleton of a SOAP envelope as a libxml2 tree: an Envelope root, a Header if the
 * caller asks for one, and a Body that is returned for filling.
 */
#include "envelope/internal/soap_envelope_doc.h"

#include "envelope/internal/soap_names.h"

namespace Quorvane {
namespace internal {

using internal::x;

xmlNode* newSoapEnvelope(internal::DocPtr* doc, xmlNode** header) {
  *doc = internal::newDocument();
  xmlNode* root = xmlNewDocNode(doc->get(), nullptr, x("Envelope"), nullptr);
  xmlDocSetRootElement(doc->get(), root);
  xmlSetProp(root, x("encodingStyle"), x(kSoapEncodingUri));
  // The declaration hangs on the root, so root must exist first.
  xmlNs* ns = xmlNewNs(root, x(kSoapEnvelopeUri), x(kSoapEnvelopePrefix));
  xmlSetNs(root, ns);
  if (header != nullptr) *header = xmlNewChild(root, ns, x("Header"), nullptr);
  return xmlNewChild(root, ns, x("Body"), nullptr);
}

}  // namespace internal
}  // namespace Quorvane
