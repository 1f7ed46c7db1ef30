/*
 * Builds the fault as a libxml2 tree and serializes it. The children appear in the output in the
 * order they are added here, which the byte-for-byte comparison with faultEnvelopeText relies on.
 */
#include "envelope/fault_message.h"

#include "envelope/internal/soap_envelope_doc.h"
#include "envelope/internal/xml_doc.h"

using Quorvane::internal::newTextElement;

std::string createSOAPFaultMessage(std::string faultCode, std::string faultString,
                                   std::string faultActor, std::string detail) {
  Quorvane::internal::DocPtr doc;
  // body points into the tree held by doc, so doc has to live until the text is made.
  xmlNode* body = Quorvane::internal::newSoapEnvelope(&doc);
  xmlNode* fault = xmlNewChild(body, body->ns, Quorvane::internal::x("Fault"), nullptr);
  // The Fault's children are unqualified: SOAP 1.1 clients (and the WS-I
  // Basic Profile) look for them in no namespace.
  xmlAddChild(fault, newTextElement(doc.get(), nullptr, "faultcode", faultCode));
  xmlAddChild(fault, newTextElement(doc.get(), nullptr, "faultstring", faultString));
  if (!faultActor.empty()) {
    xmlAddChild(fault, newTextElement(doc.get(), nullptr, "faultactor", faultActor));
  }
  xmlAddChild(fault, newTextElement(doc.get(), nullptr, "detail", detail));
  return Quorvane::internal::serialize(doc.get());
}
