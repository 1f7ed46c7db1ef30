// callHub's treatment of a service's raw answer (charset, bounds, header
// cut, routing data) against a fixed request.

#include <string>
#include <vector>

#include "callhub/answer_treatment.h"
#include "fuzz/fuzz_util.h"

namespace {
const char kRequest[] =
    "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
    "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Header>"
    "<qh:quorvane-header-block xmlns:qh=\"urn:quorvane:header-block:1\">"
    "<message_id>m1</message_id></qh:quorvane-header-block></SOAP-ENV:Header>"
    "<SOAP-ENV:Body><m:echo xmlns:m=\"urn:e\"/></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)Quorvane::treatServiceAnswer(fuzzText(data, size), kRequest,
                                     std::vector<std::string>{"http://h/x"});
  return 0;
}
