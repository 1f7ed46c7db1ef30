/*
 * Wraps test bodies in SOAP 1.1 envelopes by plain string joining. Both public functions end in
 * one helper and differ only in how they decide whether the Header is written. Text goes in
 * unescaped, so callers pass ready XML.
 */
#include "testing/envelope_text.h"

namespace Quorvane {
namespace test {

namespace {

std::string envelopeText(bool with_block, const std::string& header_block, const std::string& body,
                         const std::string& header_ns) {
  std::string header;
  if (with_block) {
    header = "<SOAP-ENV:Header><qh:quorvane-header-block xmlns:qh=\"" + header_ns + "\">" +
             header_block + "</qh:quorvane-header-block></SOAP-ENV:Header>";
  }
  return "<?xml version=\"1.0\"?>\n"
         "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">" +
         header + "<SOAP-ENV:Body>" + body + "</SOAP-ENV:Body></SOAP-ENV:Envelope>\n";
}

}  // namespace

std::string soapEnvelope(const std::string& header_block, const std::string& body,
                         const std::string& header_ns) {
  // An empty header_block drops the whole Header here, not just the children of
  // quorvane-header-block.
  return envelopeText(!header_block.empty(), header_block, body, header_ns);
}

std::string soapEnvelopeWithBlock(const std::string& header_block, const std::string& body,
                                  const std::string& header_ns) {
  return envelopeText(true, header_block, body, header_ns);
}

}  // namespace test
}  // namespace Quorvane
