// Fault envelopes, written as text: the one writer of createSOAPFaultMessage,
// faultEnvelopeText and the ready-made faults, so a program that sends
// nothing but these (entryGate) needs no XML library.

#include <cstdio>

#include "envelope/fault_message.h"
#include "envelope/internal/host_name.h"
#include "envelope/internal/soap_names.h"

namespace {

// Whether XML 1.0 lets a document hold the character, also as a reference.
bool isXmlChar(unsigned long code) {
  return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
         (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

// Character data as libxml2 escapes it in a document without an encoding:
// markup characters and CR as references, and so every character outside
// ASCII (a byte that starts no UTF-8 sequence stands for itself). A
// character XML does not allow becomes U+FFFD, so the envelope stays
// well-formed whatever the texts hold.
void appendEscaped(const std::string& text, std::string* out) {
  char ref[16];
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '&':
        out->append("&amp;");
        continue;
      case '<':
        out->append("&lt;");
        continue;
      case '>':
        out->append("&gt;");
        continue;
      case '\r':
        out->append("&#xD;");
        continue;
      default:
        break;
    }
    if (c < 0x80) {
      if (isXmlChar(c)) {
        out->push_back(static_cast<char>(c));
      } else {
        out->append("&#xFFFD;");
      }
      continue;
    }
    size_t extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    unsigned long code = extra == 3 ? c & 0x07 : extra == 2 ? c & 0x0F : c & 0x1F;
    bool valid = extra > 0 && i + extra < text.size();
    for (size_t k = 1; valid && k <= extra; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3F);
    }
    if (!valid) {
      code = c;
      extra = 0;
    }
    if (!isXmlChar(code)) code = 0xFFFD;
    std::snprintf(ref, sizeof ref, "&#x%lX;", code);
    out->append(ref);
    i += extra;
  }
}

// The Fault's children are unqualified, as SOAP 1.1 and its clients want.
void appendElement(const char* name, const std::string& text, std::string* out) {
  const std::string tag = name;
  if (text.empty()) {
    out->append("<").append(tag).append("/>");
    return;
  }
  out->append("<").append(tag).append(">");
  appendEscaped(text, out);
  out->append("</").append(tag).append(">");
}

std::string readyMadeFault(const char* code, const char* text) {
  return faultEnvelopeText(
      code, text, "",
      "This FAULT is created by " + Quorvane::internal::canonicalHostName(false) + ".");
}

}  // namespace

std::string createSOAPFaultMessage(std::string faultCode, std::string faultString,
                                   std::string faultActor, std::string detail) {
  return faultEnvelopeText(faultCode, faultString, faultActor, detail);
}

std::string faultEnvelopeText(const std::string& faultCode, const std::string& faultString,
                              const std::string& faultActor, const std::string& detail) {
  const std::string env = Quorvane::kSoapEnvelopePrefix;
  std::string out = "<?xml version=\"1.0\"?>\n<" + env + ":Envelope xmlns:" + env + "=\"" +
                    Quorvane::kSoapEnvelopeUri + "\" encodingStyle=\"" +
                    Quorvane::kSoapEncodingUri + "\"><" + env + ":Body><" + env + ":Fault>";
  appendElement("faultcode", faultCode, &out);
  appendElement("faultstring", faultString, &out);
  if (!faultActor.empty()) appendElement("faultactor", faultActor, &out);
  appendElement("detail", detail, &out);
  out += "</" + env + ":Fault></" + env + ":Body></" + env + ":Envelope>\n";
  return out;
}

std::string makeTimeoutMessage() {
  return readyMadeFault("SOAP-ENV:Server.Timeout", "Time Out occured in Server");
}

std::string makeOperationNotFoundMessage() {
  return readyMadeFault("SOAP-ENV:Server.OperationNotFound",
                        "Request Operation is not Treated in Server");
}

std::string makeInvalidRequestMessage() {
  return readyMadeFault("SOAP-ENV:Server.RequestInvalid", "Request from Client is Invalid");
}

std::string makeNoEntryMessage() {
  return readyMadeFault("SOAP-ENV:Server.NoEntry", "No Corresponding Entry in Response Spool");
}

std::string makeResponseIsEmptyMessage() {
  return readyMadeFault("SOAP-ENV:Server.ResponseIsEmpty", "Response from Service is Empty");
}

std::string makeLimitSizeOverMessage() {
  return readyMadeFault("SOAP-ENV:Server.LimitSizeOver", "Message Size over Limit 1MB");
}

std::string makeVersionMismatchMessage() {
  return readyMadeFault("SOAP-ENV:VersionMismatch", "Envelope is not a SOAP 1.1 Envelope");
}
