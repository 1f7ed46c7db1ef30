#include "envelope/fault_message.h"

#include "envelope/soap_envelope_doc.h"
#include "envelope/xml_doc.h"

using Quorvane::envxml::newTextElement;

std::string createSOAPFaultMessage(std::string faultCode,
                                   std::string faultString,
                                   std::string faultActor,
                                   std::string detail) {
  Quorvane::envxml::DocPtr doc;
  xmlNode* body = Quorvane::envdoc::newSoapEnvelope(&doc);
  xmlNode* fault = xmlNewChild(body, body->ns, Quorvane::envxml::x("Fault"),
                               nullptr);
  // Children created without a namespace of their own take the Fault's.
  xmlAddChild(fault, newTextElement(doc.get(), fault->ns, "faultcode", faultCode));
  xmlAddChild(fault,
              newTextElement(doc.get(), fault->ns, "faultstring", faultString));
  if (!faultActor.empty()) {
    xmlAddChild(fault,
                newTextElement(doc.get(), fault->ns, "faultactor", faultActor));
  }
  xmlAddChild(fault, newTextElement(doc.get(), fault->ns, "detail", detail));
  return Quorvane::envxml::serialize(doc.get());
}
