#include "envelope/fault_message.h"

#include "envelope/local_host.h"
#include "envelope/internal/host_name.h"
#include "envelope/internal/soap_envelope_doc.h"
#include "envelope/internal/xml_doc.h"

using Quorvane::internal::newTextElement;

std::string createSOAPFaultMessage(std::string faultCode,
                                   std::string faultString,
                                   std::string faultActor,
                                   std::string detail) {
  Quorvane::internal::DocPtr doc;
  xmlNode* body = Quorvane::internal::newSoapEnvelope(&doc);
  xmlNode* fault = xmlNewChild(body, body->ns, Quorvane::internal::x("Fault"),
                               nullptr);
  // The Fault's children are unqualified: SOAP 1.1 clients (and the WS-I
  // Basic Profile) look for them in no namespace.
  xmlAddChild(fault, newTextElement(doc.get(), nullptr, "faultcode", faultCode));
  xmlAddChild(fault,
              newTextElement(doc.get(), nullptr, "faultstring", faultString));
  if (!faultActor.empty()) {
    xmlAddChild(fault,
                newTextElement(doc.get(), nullptr, "faultactor", faultActor));
  }
  xmlAddChild(fault, newTextElement(doc.get(), nullptr, "detail", detail));
  return Quorvane::internal::serialize(doc.get());
}

namespace {

std::string readyMadeFault(const char* code, const char* text) {
  return createSOAPFaultMessage(
      code, text, "",
      "This FAULT is created by " +
          Quorvane::internal::canonicalHostName(false) + ".");
}

}  // namespace

std::string makeTimeoutMessage() {
  return readyMadeFault("SOAP-ENV:Server.Timeout", "Time Out occured in Server");
}

std::string makeOperationNotFoundMessage() {
  return readyMadeFault("SOAP-ENV:Server.OperationNotFound",
                        "Request Operation is not Treated in Server");
}

std::string makeInvalidRequestMessage() {
  return readyMadeFault("SOAP-ENV:Server.RequestInvalid",
                        "Request from Client is Invalid");
}

std::string makeNoEntryMessage() {
  return readyMadeFault("SOAP-ENV:Server.NoEntry",
                        "No Corresponding Entry in Response Spool");
}

std::string makeResponseIsEmptyMessage() {
  return readyMadeFault("SOAP-ENV:Server.ResponseIsEmpty",
                        "Response from Service is Empty");
}

std::string makeLimitSizeOverMessage() {
  return readyMadeFault("SOAP-ENV:Server.LimitSizeOver",
                        "Message Size over Limit 1MB");
}

std::string makeVersionMismatchMessage() {
  return readyMadeFault("SOAP-ENV:VersionMismatch",
                        "Envelope is not a SOAP 1.1 Envelope");
}
