#include "envelope/soap_envelope_doc.h"

#include "envelope/soap_names.h"

namespace Quorvane {
namespace envdoc {

using envxml::x;

xmlNode* newSoapEnvelope(envxml::DocPtr* doc, xmlNode** header) {
  *doc = envxml::newDocument();
  xmlNode* root = xmlNewDocNode(doc->get(), nullptr, x("Envelope"), nullptr);
  xmlDocSetRootElement(doc->get(), root);
  xmlSetProp(root, x("encodingStyle"), x(kSoapEncodingUri));
  xmlNs* ns = xmlNewNs(root, x(kSoapEnvelopeUri), x(kSoapEnvelopePrefix));
  xmlSetNs(root, ns);
  if (header != nullptr) *header = xmlNewChild(root, ns, x("Header"), nullptr);
  return xmlNewChild(root, ns, x("Body"), nullptr);
}

}  // namespace envdoc
}  // namespace Quorvane
